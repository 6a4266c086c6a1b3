#pragma once

// An X server of the test's own with openbox managing its windows: frames around the program's
// window and placement by a window manager, which the shared server of the suites has not.
#include <gtest/gtest.h>
// Xlib's macros clash with GoogleTest's names: it comes after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ProgramHarness.h"
#include "support/EnvironmentVariable.h"
#include "support/TemporaryFolder.h"

namespace program_test {

// A property of 32-bit items (Xlib hands them over as longs); empty when the window has none.
inline std::vector<long> ReadLongs(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 16, False, type, &actualType, &format,
                           &count, &remaining, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return items;
}

// Starts Xvfb and openbox on it and points DISPLAY at it while it lives; ends both when it goes.
class ManagedDisplay {
public:
    ManagedDisplay() {
        StartServer();
        if (display_.empty()) {
            return;
        }
        displayVariable_.emplace("DISPLAY", display_.c_str());
        const std::string home = folder_.Path().string();
        // Its own empty configuration folders: openbox reads the system's default settings only.
        const auto log = folder_.Path() / "openbox.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        windowManager_ = Spawn({"openbox"},
                               {"DISPLAY=" + display_, "HOME=" + home, "XDG_CONFIG_HOME=" + home,
                                "PATH=" + std::string(getenv("PATH") != nullptr ? getenv("PATH") : "")},
                               &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (windowManager_ > 0 && !WaitUntil([] { return WindowManagerRuns(); }, 30s)) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            failure_ = "openbox did not take over the display: " + text.str();
        }
    }
    ~ManagedDisplay() {
        displayVariable_.reset();
        for (pid_t* child : {&windowManager_, &server_}) {
            if (*child > 0) {
                kill(*child, SIGTERM);
                waitpid(*child, nullptr, 0);
                *child = -1;
            }
        }
    }
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;

    // Empty when the server and the window manager run.
    const std::string& Failure() const { return failure_; }

    // Ends the X server at once, as a crash or a dropped forwarded session does to its clients.
    void KillServer() {
        if (server_ > 0) {
            kill(server_, SIGKILL);
            waitpid(server_, nullptr, 0);
            server_ = -1;
        }
    }

private:
    // Xvfb writes its display number to the pipe once it accepts clients. It must not reset when its
    // last client leaves: a window manager connecting just then would be cut off.
    void StartServer() {
        int ready[2];
        if (pipe(ready) != 0) {
            failure_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        server_ = Spawn(
            {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset", "-dpi", "96"},
            {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char digit = 0;
        while (poll(&wait, 1, 30000) == 1 && read(ready[0], &digit, 1) == 1 && digit != '\n') {
            number += digit;
        }
        close(ready[0]);
        if (number.empty()) {
            failure_ = "Xvfb did not start";
            return;
        }
        display_ = ":" + number;
    }

    pid_t Spawn(std::vector<std::string> words, std::vector<std::string> environment,
                const posix_spawn_file_actions_t* actions = nullptr) {
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environment.empty() ? environ : envp.data()) !=
            0) {
            failure_ = words[0] + " could not be started (scripts/install-deps.sh installs it)";
            return -1;
        }
        return pid;
    }

    // A window manager that runs names itself on the root window (EWMH).
    static bool WindowManagerRuns() {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        const bool named =
            ReadLongs(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() == 1;
        XCloseDisplay(display);
        return named;
    }

    vantora::testing::TemporaryFolder folder_;
    std::string display_;
    std::optional<vantora::testing::EnvironmentVariable> displayVariable_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
    std::string failure_;
};

// The program's window as it stands now, once it is mapped.
inline std::optional<WindowInfo> CurrentWindow(pid_t pid) {
    std::string title;
    return WaitForWindow(pid, title, 5s);
}

// The height of the frame's top edge (title bar) openbox put around the program's window; 0 when
// it has none.
inline int FrameTopOf(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 0;
    }
    int top = 0;
    if (const auto window = FindWindowOf(display, DefaultRootWindow(display), pid)) {
        const std::vector<long> sides = ReadLongs(display, *window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
        top = sides.size() == 4 ? static_cast<int>(sides[2]) : 0;
    }
    XCloseDisplay(display);
    return top;
}

// Waits until the program's window has the given client-area geometry.
inline bool WaitForWindowGeometry(pid_t pid, int x, int y, int width, int height) {
    return WaitUntil(
        [&] {
            const auto window = CurrentWindow(pid);
            return window && window->x == x && window->y == y && window->width == width && window->height == height;
        },
        20s);
}

// The program on an X server of the test's own, managed by openbox, with a saved full-view placement.
class ManagedDisplayTest : public ProgramTest {
protected:
    // The full view the settings start with; the strip at the default 125 % scale is 1200 x 160.
    static constexpr WindowBounds FullPlacement{300, 200, 1200, 800, false};

    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        display_.emplace();
        ASSERT_EQ(display_->Failure(), "");
    }
    void TearDown() override { display_.reset(); }

    static void WritePlacedSettings(const ProgramRun& run, const WindowBounds& placement = FullPlacement) {
        ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
        settings.placementLoaded = true;
        settings.currentBounds = settings.fullViewBounds = placement;
        WriteSettings(run.SettingsPath(), settings);
    }

    // A run with a stream waking its loop, past its first frame; from then on only the program's shutdown
    // writes the settings file. The window as it stands then.
    static std::optional<WindowInfo> StartStreaming(ProgramRun& run) {
        WritePlacedSettings(run);
        run.Start({"--fixture-quotes", "AAPL,MSFT", "--fixture-stream", "20"});
        if (!run.WaitForFirstFrame()) {
            return std::nullopt;
        }
        const auto window = CurrentWindow(run.Pid());
        std::filesystem::remove(run.SettingsPath());
        return window;
    }

    std::optional<ManagedDisplay> display_;
};

}  // namespace program_test
