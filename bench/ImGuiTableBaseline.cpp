// The yardstick for the program's frame cost: a plain Dear ImGui window on the program's own
// window, OpenGL context, Dear ImGui backends and frame pacing, with a bordered 10 x 16 table with
// row colours, two child panels and the default font. It draws every pass and counts its presented
// frames into the first eight bytes of the file given with --frame-counter, as the test build does.
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/linux/window/ImGuiBackends.h"
#include "platform/linux/window/LinuxWindow.h"
#include "support/FrameCounter.h"

namespace {

void DrawTableWindow() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(viewport->WorkSize);
    ImGui::Begin("Baseline", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    // The two panels share the window's height, as the program's quote and speech panels do.
    ImGui::BeginChild("Quote panel", ImVec2(0, ImGui::GetContentRegionAvail().y * 0.5f), true);
    constexpr int Columns = 16;
    if (ImGui::BeginTable("Quotes", Columns, ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg)) {
        for (int column = 0; column < Columns; ++column) {
            ImGui::TableSetupColumn("Field");
        }
        ImGui::TableHeadersRow();
        for (int row = 0; row < 10; ++row) {
            ImGui::TableNextRow();
            for (int column = 0; column < Columns; ++column) {
                ImGui::TableSetColumnIndex(column);
                ImGui::Text("%d.%02d", 100 + row * 37, column);
            }
        }
        ImGui::EndTable();
    }
    ImGui::EndChild();
    ImGui::BeginChild("Speech panel", ImVec2(0, 0), true);
    ImGui::TextUnformatted("Speech");
    ImGui::EndChild();
    ImGui::End();
}

}  // namespace

int main(int argc, char** argv) {
    using vantora::platform::linux::LinuxWindow;
    std::uint64_t* counter = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--frame-counter") {
            counter = vantora::testing::MapFrameCounter(argv[i + 1]);
        }
    }
    std::unique_ptr<LinuxWindow> window;
    if (LinuxWindow::Create(window) != LinuxWindow::CreateResult::Created || !window->CreateRenderer()) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        return 1;
    }
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    if (!InitializeImGuiBackends(window->Handle(), window->GlContext())) {
        return 1;
    }
    window->Show(false);

    std::uint64_t frames = 0;
    for (bool running = true; running;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            window->HandleEvent(event);
            ImGui_ImplSDL2_ProcessEvent(&event);
            running = running && event.type != SDL_QUIT;
        }
        BeginImGuiFrame();
        DrawTableWindow();
        const WindowSize drawable = window->DrawableSize();
        RenderImGuiFrame(drawable.width, drawable.height, ImVec4(0.1f, 0.1f, 0.1f, 1.0f));
        window->Present();
        vantora::testing::StoreFrameCount(counter, ++frames);
    }
    ShutdownImGuiBackends();
    window->ReleaseRenderer();
    return 0;
}
