#include "platform/linux/window/ImGuiBackends.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include "platform/linux/window/GlFunctions.h"

bool InitializeImGuiBackends(SDL_Window* window, SDL_GLContext context) {
    const bool platform = ImGui_ImplSDL2_InitForOpenGL(window, context);
    const bool renderer = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (platform && renderer) {
        return true;
    }
    if (renderer) {
        ImGui_ImplOpenGL3_Shutdown();
    }
    if (platform) {
        ImGui_ImplSDL2_Shutdown();
    }
    return false;
}

namespace {

// The SDL backend reads the pointer from SDL's global mouse state, which SDL refreshes on a device's
// raw motion only. A pointer warped onto the window (XWarpPointer, as xdotool and pointer tools move it)
// sends the window its motion event and nothing else, and Dear ImGui kept the old place: no hover, no
// tooltip. While the pointer is over the window, the last motion event's place is the one.
void FollowPointerEvents() {
    if (SDL_GetMouseFocus() == nullptr) {
        return;
    }
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

}  // namespace

void BeginImGuiFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    FollowPointerEvents();
    ImGui::NewFrame();
}

void RenderImGuiFrame(std::int32_t drawableWidth, std::int32_t drawableHeight, const ImVec4& clearColour) {
    ImGui::Render();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, drawableWidth, drawableHeight);
    glClearColor(clearColour.x, clearColour.y, clearColour.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

bool ImGuiFadeInProgress() {
    const ImGuiContext* context = ImGui::GetCurrentContext();
    return context != nullptr && context->DimBgRatio > 0.0f && context->DimBgRatio < 1.0f;
}

void ShutdownImGuiBackends() {
    if (ImGui::GetCurrentContext() == nullptr) {
        return;
    }
    if (ImGui::GetIO().BackendRendererUserData != nullptr) {
        ImGui_ImplOpenGL3_Shutdown();
    }
    if (ImGui::GetIO().BackendPlatformUserData != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext();
}
