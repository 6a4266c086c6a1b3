#pragma once

#include <SDL.h>

#include <cstdint>

// Dear ImGui's SDL2 and OpenGL 3 backends on the main window's GL context (GLSL 330 core).
// Both are attempted; when one fails the one that succeeded is shut down again.
bool InitializeImGuiBackends(SDL_Window* window, SDL_GLContext context);

// The backends' and Dear ImGui's new frame, in that order.
void BeginImGuiFrame();

// Ends the frame and draws it over the default framebuffer cleared to the workspace colour.
// Draw callbacks (the backdrop blur) run in here.
void RenderImGuiFrame(std::int32_t drawableWidth, std::int32_t drawableHeight);

// The OpenGL 3 backend, then the SDL2 backend, then the Dear ImGui context.
void ShutdownImGuiBackends();
