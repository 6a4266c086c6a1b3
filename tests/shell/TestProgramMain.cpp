// The program as end-to-end tests run it: error boxes go to standard error instead of blocking
// on a dialog, and the presented frames are counted.
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/shell/Application.h"

namespace {

class StandardErrorBox final : public MessageBox {
public:
    void ShowError(std::string_view caption, std::string_view text) override {
        std::fprintf(stderr, "error box: %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                     static_cast<int>(text.size()), text.data());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    long long frames = 0;
    double firstFrameMilliseconds = -1.0;

    ApplicationDependencies dependencies = DefaultApplicationDependencies();
    dependencies.messageBox = std::make_unique<StandardErrorBox>();
    dependencies.framePresented = [&] {
        if (frames++ == 0) {
            firstFrameMilliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "first frame after %.1f ms\n", firstFrameMilliseconds);
        }
    };
    const int exitCode =
        RunApplication(std::span<char* const>(argv, static_cast<std::size_t>(argc)), std::move(dependencies));
    std::fprintf(stderr, "frames presented: %lld\n", frames);
    return exitCode;
}
