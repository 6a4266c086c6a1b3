#include "platform/linux/window/ImGuiBackends.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
// After Dear ImGui's headers: Xlib's macros would clash with their names.
#include <SDL_syswm.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/linux/window/GlFunctions.h"

bool InitializeImGuiBackends(SDL_Window* window, SDL_GLContext context) {
    const bool platform = ImGui_ImplSDL2_InitForOpenGL(window, context);
    const bool renderer = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (platform && renderer) {
        // Each X event then comes first as a window-manager event: a button press brings the server's time.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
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

// Dear ImGui also counts a press as the second of a double-click when its frame comes soon after the
// first press's frame. Each press waits for a frame of its own, so on a busy machine the presses of a
// quick double-click reach frames far apart and the second acted as a lone click: in a field it put the
// caret where the word it should have selected was. SDL's own time of an event is when it read the event,
// so presses read together after a slow frame looked quick, and a quick pair read one frame apart looked
// slow. The count follows the X server's time of each press instead, by Dear ImGui's rule.
struct PressesInARow {
    std::uint32_t lastAt = 0;  // the server's time of the last press, in milliseconds
    ImVec2 lastPlace;
    std::uint16_t count = 0;
    bool read = false;  // a press read since the last frame
};

// The pointer as the events read so far leave it. At each new frame the SDL backend takes the pointer's
// place from SDL's global state, which follows the device rather than the window's events (a pointer
// warped onto the window, as xdotool moves it, sends the window its motion event only), and the buttons
// from SDL's state, which holds every event SDL has taken in, including those still queued behind the
// batch: a click read with a move after it acted where the pointer went. Dear ImGui 1.86 reads both as
// states at its new frame, so the states the read events end in replace the backend's.
struct PointerFromEvents {
    bool placed = false;  // an event gave the place since the pointer last left the window
    ImVec2 place;
    std::array<bool, 3> down{};  // left, right, middle: Dear ImGui's order
    std::array<PressesInARow, 3> presses{};
    // The X press SDL hands over just before its own event of it.
    std::uint8_t serverButton = 0;
    std::uint32_t serverPressAt = 0;
};

PointerFromEvents& Pointer() {
    static PointerFromEvents pointer;
    return pointer;
}

int ImGuiButtonOf(std::uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return -1;
    }
}

void CountPress(PressesInARow& presses, std::uint32_t at, ImVec2 place) {
    const ImGuiIO& io = ImGui::GetIO();
    const float dx = place.x - presses.lastPlace.x;
    const float dy = place.y - presses.lastPlace.y;
    const bool inARow = presses.count > 0 &&
                        static_cast<float>(at - presses.lastAt) < io.MouseDoubleClickTime * 1000.0f &&
                        dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
    presses.count = inARow ? static_cast<std::uint16_t>(presses.count + 1) : 1;
    presses.lastAt = at;
    presses.lastPlace = place;
    presses.read = true;
}

// The server's time of the press, or SDL's when no X press came before it.
std::uint32_t PressTime(PointerFromEvents& pointer, const SDL_MouseButtonEvent& press) {
    const bool fromServer = pointer.serverButton == press.button;
    pointer.serverButton = 0;
    return fromServer ? pointer.serverPressAt : press.timestamp;
}

void FollowPointer(const SDL_Event& event) {
    PointerFromEvents& pointer = Pointer();
    switch (event.type) {
    case SDL_SYSWMEVENT: {
        const SDL_SysWMmsg* message = event.syswm.msg;
        if (message != nullptr && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == ButtonPress) {
            const XButtonEvent& press = message->msg.x11.event.xbutton;
            pointer.serverButton = static_cast<std::uint8_t>(press.button);
            pointer.serverPressAt = static_cast<std::uint32_t>(press.time);
        }
        break;
    }
    case SDL_MOUSEMOTION:
        pointer.placed = true;
        pointer.place = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        pointer.placed = true;
        pointer.place = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        const int button = ImGuiButtonOf(event.button.button);
        if (button >= 0) {
            pointer.down[static_cast<std::size_t>(button)] = event.type == SDL_MOUSEBUTTONDOWN;
            if (event.type == SDL_MOUSEBUTTONDOWN) {
                CountPress(pointer.presses[static_cast<std::size_t>(button)], PressTime(pointer, event.button),
                           pointer.place);
            }
        }
        break;
    }
    case SDL_WINDOWEVENT:
        // Outside the window the backend's answer stands (no place unless the window has the focus).
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            pointer.placed = false;
        }
        break;
    default:
        break;
    }
}

void ApplyPointer() {
    const PointerFromEvents& pointer = Pointer();
    ImGuiIO& io = ImGui::GetIO();
    for (std::size_t button = 0; button < pointer.down.size(); ++button) {
        io.MouseDown[button] = pointer.down[button];
    }
    if (pointer.placed) {
        io.MousePos = pointer.place;
    }
}

// After the new frame has counted the clicks by its own clock.
void ApplyPressCounts() {
    ImGuiIO& io = ImGui::GetIO();
    for (std::size_t button = 0; button < Pointer().presses.size(); ++button) {
        PressesInARow& presses = Pointer().presses[button];
        if (presses.read && io.MouseClicked[button]) {
            io.MouseClickedCount[button] = io.MouseClickedLastCount[button] = presses.count;
            io.MouseDoubleClicked[button] = presses.count == 2;
        }
        presses.read = false;
    }
}

}  // namespace

void ProcessImGuiEvent(const SDL_Event& event) {
    FollowPointer(event);
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
        // The backend took the modifiers from SDL's keyboard state, which already holds every event SDL
        // has read, including those still queued: a Ctrl let go after the A of Ctrl+A took Ctrl from the
        // A. Dear ImGui reads the modifiers as a state at its new frame; the key's own stand.
        ImGuiIO& io = ImGui::GetIO();
        const std::uint16_t modifiers = event.key.keysym.mod;
        io.KeyCtrl = (modifiers & KMOD_CTRL) != 0;
        io.KeyShift = (modifiers & KMOD_SHIFT) != 0;
        io.KeyAlt = (modifiers & KMOD_ALT) != 0;
        io.KeySuper = (modifiers & KMOD_GUI) != 0;
    }
}

void BeginImGuiFrame() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ApplyPointer();
    ImGui::NewFrame();
    ApplyPressCounts();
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
