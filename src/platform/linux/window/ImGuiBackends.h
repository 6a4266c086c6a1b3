#pragma once

#include <SDL.h>
#include <imgui.h>

#include <cstdint>

// Dear ImGui's SDL2 and OpenGL 3 backends on the main window's GL context (GLSL 330 core).
// Both are attempted; when one fails the one that succeeded is shut down again.
bool InitializeImGuiBackends(SDL_Window* window, SDL_GLContext context);

// Hands an event read from SDL's queue to Dear ImGui; the pointer's place and buttons follow it, a key
// event sets the modifiers it carries, and a press counts towards a double-click by the server's time.
void ProcessImGuiEvent(const SDL_Event& event);

// The backends' and Dear ImGui's new frame, in that order; the pointer's place and buttons are those the
// events handed over so far say, not those of events still queued.
void BeginImGuiFrame();

// Ends the frame and draws it over the default framebuffer cleared to the workspace colour. The
// views paint no background of their own where the workspace colour shows, so on software
// rendering the clear is the only fill of most pixels. Draw callbacks (the backdrop blur) run in here.
void RenderImGuiFrame(std::int32_t drawableWidth, std::int32_t drawableHeight,
                      const ImVec4& clearColour = ImVec4(0.039f, 0.067f, 0.110f, 1.0f));

// Dear ImGui fades the dimming behind a modal in over several frames (by the time between them);
// while the fade runs the loop must keep drawing, or the picture stays half-dimmed until the
// next frame that something else asks for.
bool ImGuiFadeInProgress();

// The OpenGL 3 backend, then the SDL2 backend, then the Dear ImGui context.
void ShutdownImGuiBackends();
