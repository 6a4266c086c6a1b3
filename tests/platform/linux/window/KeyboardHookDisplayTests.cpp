#include <SDL.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/window/LinuxKeyboardHook.h"

extern char** environ;

using namespace vantora::platform::linux;

namespace {

// Far beyond any load: a wait that runs out means the key was lost.
constexpr std::chrono::seconds KeyPatience{60};

// Sends keys through the XTEST extension, as a user at another window would type them.
void SendKeys(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Xvfb refuses a connection now and then; xdotool then fails before it sends anything.
    for (int attempt = 0; attempt < 5; ++attempt) {
        pid_t child = 0;
        ASSERT_EQ(posix_spawnp(&child, "xdotool", nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a pause between tries, not a wait for an event
    }
    FAIL() << "xdotool could not reach the X server";
}

class PostedCodes {
public:
    HotkeyPoster Poster() {
        return [this](std::int32_t code) {
            std::lock_guard lock(mutex_);
            codes_.push_back(code);
            changed_.notify_all();
        };
    }
    std::vector<std::int32_t> WaitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, KeyPatience, [&] { return codes_.size() >= count; });
        return codes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::int32_t> codes_;
};

class KeyboardHookDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server";
        }
    }
};

TEST_F(KeyboardHookDisplayTest, KeysTypedAnywhereArePostedWithTheirModifiers) {
    KeyboardHookState state;
    PostedCodes posted;
    ASSERT_TRUE(InstallKeyboardHook(state, posted.Poster()));
    KeyboardHookState other;
    EXPECT_FALSE(InstallKeyboardHook(other, posted.Poster()));  // one hook at a time
    EXPECT_FALSE(InstallKeyboardHook(state, posted.Poster()));

    SendKeys({"key", "Escape"});
    SendKeys({"key", "F2"});
    SendKeys({"key", "shift+F2"});
    SendKeys({"key", "ctrl+F2", "a", "F12"});
    EXPECT_EQ(posted.WaitFor(4), (std::vector<std::int32_t>{1, 101, 201, 111}));
    UninstallKeyboardHook(state);

    // Uninstalled: nothing more arrives, and another state may install.
    SendKeys({"key", "F3"});
    ASSERT_TRUE(InstallKeyboardHook(other, posted.Poster()));
    SendKeys({"key", "F4"});
    EXPECT_EQ(posted.WaitFor(5), (std::vector<std::int32_t>{1, 101, 201, 111, 103}));
}

TEST_F(KeyboardHookDisplayTest, CodesArriveAsSdlUserEvents) {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    {
        KeyboardHookState state;
        ASSERT_TRUE(InstallKeyboardHook(state));
        SendKeys({"key", "shift+F7"});
        const std::uint32_t type = HotkeyEventType();
        ASSERT_NE(type, 0u);
        SDL_Event event{};
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + KeyPatience;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            if (SDL_WaitEventTimeout(&event, 100) == 1 && event.type == type) {
                seen = true;
            }
        }
        ASSERT_TRUE(seen);
        EXPECT_EQ(event.user.code, 206);

        // Escape typed into our own window never reaches it; other keys do.
        SDL_Event escape{};
        escape.type = SDL_KEYDOWN;
        escape.key.keysym.sym = SDLK_ESCAPE;
        EXPECT_TRUE(HideEscapeFromWindow(state, escape));
        escape.key.repeat = 1;
        EXPECT_TRUE(HideEscapeFromWindow(state, escape));
        escape.type = SDL_KEYUP;
        EXPECT_TRUE(HideEscapeFromWindow(state, escape));
        SDL_Event shiftEscape = escape;
        shiftEscape.type = SDL_KEYDOWN;
        shiftEscape.key.repeat = 0;
        shiftEscape.key.keysym.mod = KMOD_LSHIFT;
        EXPECT_FALSE(HideEscapeFromWindow(state, shiftEscape));
        SDL_Event letter{};
        letter.type = SDL_KEYDOWN;
        letter.key.keysym.sym = SDLK_a;
        EXPECT_FALSE(HideEscapeFromWindow(state, letter));
        EXPECT_EQ(SDL_PushEvent(&letter), 1);  // the installed filter lets it through
        UninstallKeyboardHook(state);
    }
    SDL_Quit();
}

}  // namespace
