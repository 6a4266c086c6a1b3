/*
 * Checks on a live X server, with SDL video running, that text set on the Linux clipboard reads
 * back unchanged and that the wipe zeroes the copy the getter handed out.
 */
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
    const char* copy = LinuxClipboardGetText(nullptr);
    EXPECT_EQ(std::string(copy), "pasted text");
    // The wipe zeroes the copy in place; the block stays for the next read.
    WipeLinuxClipboardCopy();
    // Eleven is the length of "pasted text"; the old pointer is read again, so the same block must
    // now hold zeros rather than have been freed.
    EXPECT_EQ(std::string(copy, 11), std::string(11, '\0'));
    LinuxClipboardSetText(nullptr, "");
    EXPECT_EQ(std::string(LinuxClipboardGetText(nullptr)), "");
    WipeLinuxClipboardCopy();
    SDL_Quit();
}

}  // namespace
