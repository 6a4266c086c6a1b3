// The program as end-to-end tests run it: error boxes go to standard error instead of blocking
// on a dialog, and the presented frames are counted. With "--fixture-quotes AAPL,MSFT" first on
// the command line, the watchlist starts with those symbols and a fixture provider is live with
// fixed quotes for them (for pictures of the views).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FixtureProviders.h"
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
    std::vector<char*> arguments(argv, argv + argc);
    if (arguments.size() >= 3 && std::string_view(arguments[1]) == "--fixture-quotes") {
        std::vector<std::string> symbols;
        std::string list = arguments[2];
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            symbols.push_back(list.substr(start, comma - start));
            start = comma + 1;
        }
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
        dependencies.prepareSettings = [symbols](ApplicationSettings& settings) {
            AddFixtureWatchlist(settings, symbols);
        };
        dependencies.createProviders = [](std::shared_ptr<vantora::diagnostics::Sink>) {
            return MakeFixtureProviders();
        };
    }
    dependencies.framePresented = [&] {
        if (frames++ == 0) {
            firstFrameMilliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "first frame after %.1f ms\n", firstFrameMilliseconds);
        }
    };
    const int exitCode =
        RunApplication(std::span<char* const>(arguments.data(), arguments.size()), std::move(dependencies));
    std::fprintf(stderr, "frames presented: %lld\n", frames);
    return exitCode;
}
