// The yardstick for the program's frame cost: a plain Dear ImGui window of the program's size on
// the same SDL/OpenGL setup, with a bordered 10 x 16 table with row colours, two child panels and
// the default font. It draws every pass (paced to 60 a second) and counts its presented frames
// into the first eight bytes of the file given with --frame-counter, as the test build does.
#include <SDL.h>
#include <SDL_opengl.h>
#include <fcntl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <thread>

namespace {

std::uint64_t* MapFrameCounter(const char* path) {
    const int descriptor = ::open(path, O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    void* mapping = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    ::close(descriptor);
    return mapping == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(mapping);
}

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
    std::uint64_t* counter = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--frame-counter") {
            counter = MapFrameCounter(argv[i + 1]);
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_Window* window = SDL_CreateWindow("ImGui table baseline", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1480,
                                          900, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
    SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
    if (context == nullptr) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(1);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForOpenGL(window, context);
    ImGui_ImplOpenGL3_Init("#version 330 core");

    std::uint64_t frames = 0;
    auto next = std::chrono::steady_clock::now();
    for (bool running = true; running;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            running = running && event.type != SDL_QUIT;
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        DrawTableWindow();
        ImGui::Render();
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(window, &width, &height);
        glViewport(0, 0, width, height);
        glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window);
        if (counter != nullptr) {
            __atomic_store_n(counter, ++frames, __ATOMIC_RELEASE);
        }
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
