#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/window/LinuxClipboard.h"

using namespace vantora::platform::linux;

namespace {

TEST(LinuxClipboardDisplay, TextSetIsReadBackThroughTheWipedCopy) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server";
    }
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    LinuxClipboardSetText(nullptr, "pasted text");
    EXPECT_EQ(std::string(LinuxClipboardGetText(nullptr)), "pasted text");
    LinuxClipboardSetText(nullptr, "");
    EXPECT_EQ(std::string(LinuxClipboardGetText(nullptr)), "");
    WipeLinuxClipboardCopy();
    SDL_Quit();
}

}  // namespace
