/*
 * Backs Dear ImGui's clipboard callbacks with SDL's clipboard. A read copies SDL's text into the
 * one module-wide buffer, zeroes and frees SDL's copy, and returns a pointer into that buffer,
 * which lasts until the next read or wipe.
 */
#include "platform/linux/window/LinuxClipboard.h"

#include <SDL.h>

#include <cstring>

#include "broker/SensitiveString.h"

namespace vantora::platform::linux {

namespace {

// UI thread only, as Dear ImGui calls it.
broker::sensitive::SensitiveString lastRead;

}  // namespace

const char* LinuxClipboardGetText(void* /*userData*/) {
    char* text = SDL_GetClipboardText();
    if (text == nullptr) {
        lastRead.Clear();
        return lastRead.c_str();
    }
    const std::size_t length = std::strlen(text);
    lastRead.assign(std::string_view(text, length));
    broker::sensitive::SecureZero(text, length);
    SDL_free(text);
    return lastRead.c_str();
}

void LinuxClipboardSetText(void* /*userData*/, const char* text) {
    // A null text is handed to SDL as an empty string.
    SDL_SetClipboardText(text != nullptr ? text : "");
}

void WipeLinuxClipboardCopy() {
    lastRead.Clear();
}

}  // namespace vantora::platform::linux
