#include "platform/linux/window/LinuxMessageBox.h"

#include <SDL.h>

#include <cstdio>
#include <string>

namespace vantora::platform::linux {

void LinuxMessageBox::ShowError(std::string_view caption, std::string_view text) {
    const std::string captionText(caption);
    const std::string message(text);
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, captionText.c_str(), message.c_str(), nullptr) != 0) {
        // No display to show it on: the text still reaches whoever started the program.
        std::fprintf(stderr, "%s: %s\n", captionText.c_str(), message.c_str());
    }
}

}  // namespace vantora::platform::linux
