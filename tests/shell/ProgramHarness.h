#pragma once

// Index of this file
// - Program path and the polling wait
// - ProgramRun: one run of the test program in its own folders
// - The program's window through Xlib: lookup, properties, theme, placement
// - Settings fixtures
// - Closing and moving the window
// - WindowInput: clicks and typing paced by presented frames
// - OtherWindow: another program holding the focus
// - What the program printed, and pictures of its window

// Runs the test build of the program in its own folders and looks at its window through Xlib.
#include <gtest/gtest.h>
// Xlib's macros clash with GoogleTest's names: it comes after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/SettingsFile.h"
#include "support/TemporaryFolder.h"
#include "support/X11WindowTitles.h"

namespace program_test {

using namespace std::chrono_literals;

inline const char* ProgramPath() {
    return VANTORA_TEST_PROGRAM;
}

// Polls a condition until it holds or the time is up.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout, std::chrono::milliseconds poll = 50ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

// One run of the test program with its own configuration, state and runtime folders.
class ProgramRun {
public:
    // name tells the files of this run's starts from those of another run in the same home.
    explicit ProgramRun(const std::filesystem::path& home, std::string name = {})
        : home_(home), name_(std::move(name)) {}
    ~ProgramRun() {
        UnmapFrameCounter();
        if (pid_ > 0) {
            if (programPid_ > 0) {
                kill(programPid_, SIGKILL);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Later starts run the program in a D-Bus session of its own with its own unlocked gnome-keyring,
    // whose files live under the run's home: a later run with the same home finds what an earlier one
    // stored, and no other suite's keyring is touched.
    void UsePrivateKeyring() { privateKeyring_ = true; }

    // Later starts run the program on a private session bus with this configuration and no keyring
    // (see support/PrivateSessionBus.h).
    void UsePrivateBus(const std::filesystem::path& config) { busConfig_ = config; }

    // Later starts run the program on this process's own session bus, so whatever serves the bus (such
    // as a keyring daemon the test started) outlives the program.
    void UseThisSessionBus() { thisSessionBus_ = true; }

    // Later starts run under nohup, which leaves SIGHUP ignored.
    void IgnoreHangUp() { ignoreHangUp_ = true; }

    // As from a plain SSH shell: no DISPLAY.
    void StartWithoutDisplay() {
        withoutDisplay_ = true;
        Start();
        withoutDisplay_ = false;
    }

    void Start(const std::vector<std::string>& options = {}) {
        std::filesystem::create_directories(home_ / "runtime");
        std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        std::vector<std::string> environment = {
            "XDG_CONFIG_HOME=" + (home_ / "config").string(), "XDG_STATE_HOME=" + (home_ / "state").string(),
            "XDG_RUNTIME_DIR=" + (home_ / "runtime").string(), "HOME=" + home_.string(), "SDL_AUDIODRIVER=dummy"};
        if (privateKeyring_) {
            environment.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
        }
        const char* sessionBus = getenv("DBUS_SESSION_BUS_ADDRESS");
        if (thisSessionBus_ && sessionBus != nullptr) {
            environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + sessionBus);
        }
        for (const char* name : {"DISPLAY", "PATH", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (withoutDisplay_ && std::string_view(name) == "DISPLAY") {
                continue;
            }
            if (const char* value = getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        // Mesa's software driver keeps two small blocks past exit that no suppression can name;
        // the suites of the program's own parts check for leaks.
        const char* asan = getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0");
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const auto framesPath = home_ / ("frames-" + name_ + std::to_string(runs_) + ".bin");
        MapFrameCounter(framesPath);
        stdoutPath_ = home_ / ("stdout-" + name_ + std::to_string(runs_) + ".txt");
        stderrPath_ = home_ / ("stderr-" + name_ + std::to_string(runs_++) + ".txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> words;
        const auto pidPath = home_ / ("program" + name_ + ".pid");
        const bool ownBus = privateKeyring_ || !busConfig_.empty();
        if (ownBus) {
            // The keyring daemon starts without a display, or an unlock prompt could hang it; the shell
            // then records its pid and becomes the program.
            std::filesystem::remove(pidPath);
            words = {"dbus-run-session"};
            if (!busConfig_.empty()) {
                words.push_back("--config-file=" + busConfig_.string());
            }
            const std::string keyring = privateKeyring_ ? "(unset DISPLAY; echo -n test-pass | gnome-keyring-daemon "
                                                          "--unlock --components=secrets >/dev/null); "
                                                        : "";
            words.insert(words.end(),
                         {"--", "bash", "-c", keyring + "echo $$ > \"$0\"; exec \"$@\"", pidPath.string()});
        }
        if (ignoreHangUp_) {
            words.push_back("nohup");
        }
        words.push_back(ProgramPath());
        words.insert(words.end(), {"--frame-counter", framesPath.string()});
        // What the window shows is what the tests wait on (see WindowInput).
        words.push_back("--print-shown-texts");
        words.insert(words.end(), {"--instance-folder", (home_ / "runtime" / "vantora-ticker").string()});
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        programPid_ = -1;
        if (ownBus) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (programPid_ <= 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
                std::ifstream(pidPath) >> programPid_;
            }
            ASSERT_GT(programPid_, 0) << "the bus session did not start the program";
        }
    }

    // The exit code, or nothing when the process did not end in time.
    std::optional<int> Wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                programPid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

    // Waits until the program stopped itself (--stop-at-start-up); false when it did not in time.
    bool WaitUntilStopped(std::chrono::milliseconds timeout) {
        return WaitUntil(
            [&] {
                int status = 0;
                return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(status);
            },
            timeout, 20ms);
    }
    void Continue() { kill(pid_, SIGCONT); }

    // SDL turns SIGTERM into a quit request, the same path as closing the window.
    std::optional<int> Quit() {
        kill(Pid(), SIGTERM);
        return Wait(60s);
    }

    std::string Stderr() const { return ReadWhole(stderrPath_); }
    std::string Stdout() const { return ReadWhole(stdoutPath_); }

    // A mapped window may not have drawn yet; input sent before the first frame would reach the
    // views all at once, in one frame.
    bool WaitForFirstFrame(std::chrono::seconds timeout = 60s) const {
        return WaitUntil([this] { return FramesPresented() > 0; }, timeout);
    }

    // Waits until the loop sleeps with no frame due: the main thread waits in poll (or ppoll) and no
    // frame came between two looks half a second apart. What a span checks after this is not a frame
    // the start or an earlier input still owed.
    bool WaitUntilIdle(std::chrono::seconds timeout = 60s) const {
        std::uint64_t frames = FramesPresented();
        return WaitUntil(
            [&] {
                const std::uint64_t previous = std::exchange(frames, FramesPresented());
                return previous == frames && SleepsInItsWait();
            },
            timeout, 500ms);
    }

    std::uint64_t FramesPresented() const {
        return frames_ != nullptr ? __atomic_load_n(frames_, __ATOMIC_ACQUIRE) : 0;
    }

    // Waits for three more frames after `before`, read once the input was sent. The frame then in
    // progress may have read its events earlier; the next one reads the input, and a click acts
    // when its release is seen a frame after that. The program draws three frames after any event
    // it reads, so an event sent after `before` was read makes sure the frames come.
    bool WaitForFramesAfter(std::uint64_t before, std::chrono::seconds timeout = 60s) const {
        return WaitUntil([&] { return FramesPresented() >= before + 3; }, timeout, 10ms);
    }

    // Where the program's output ends now: a wait for what an input brings reads on from here.
    std::size_t OutputMark() const { return Stderr().size(); }

    // Whether the program printed this whole line after the mark.
    bool PrintedSince(std::size_t mark, std::string_view line) const {
        const std::string output = Stderr();
        const std::size_t from = mark > 0 ? std::min(mark, output.size()) - 1 : 0;
        const std::string whole = "\n" + std::string(line) + "\n";
        return output.find(whole, from) != std::string::npos || (mark == 0 && output.starts_with(whole.substr(1)));
    }

    // Waits until the grid lights the symbol's field up with a change drawn after the mark: the value a
    // provider published is on the screen. field is a QuoteField's number.
    bool WaitForHighlightSince(std::size_t mark, std::string_view symbol, int field) const {
        return WaitUntil(
            [&] { return PrintedSince(mark, "highlighted: " + std::string(symbol) + " " + std::to_string(field)); },
            60s);
    }

    // Waits until the symbol's field is drawn without the change highlight again, after the mark.
    bool WaitForHighlightEndSince(std::size_t mark, std::string_view symbol, int field) const {
        return WaitUntil(
            [&] { return PrintedSince(mark, "highlight ended: " + std::string(symbol) + " " + std::to_string(field)); },
            60s);
    }

    // Whether a click can reach the control now: it was last reported shown, not gone.
    bool ControlShown(std::string_view label) const { return LastReportedShown("control", label); }
    // Whether the window shows the text now.
    bool TextShown(std::string_view text) const { return LastReportedShown("text", text); }

    // The program's own process (inside the keyring session when there is one).
    pid_t Pid() const { return programPid_ > 0 ? programPid_ : pid_; }
    std::filesystem::path SettingsPath() const {
        return home_ / "config" / "Vantora" / "VantoraTicker" / "settings.v1";
    }

private:
    bool SleepsInItsWait() const {
        const std::string stat = ReadWhole("/proc/" + std::to_string(Pid()) + "/stat");
        const auto name = stat.rfind(')');
        if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'S') {
            return false;
        }
        std::ifstream in("/proc/" + std::to_string(Pid()) + "/syscall");
        long call = -1;
        in >> call;
#ifdef SYS_poll
        if (call == SYS_poll) {
            return true;
        }
#endif
        return call == SYS_ppoll;
    }

    bool LastReportedShown(std::string_view what, std::string_view item) const {
        const std::string output = Stderr();
        const auto shown = output.rfind("\n" + std::string(what) + " shown: " + std::string(item) + "\n");
        const auto gone = output.rfind("\n" + std::string(what) + " gone: " + std::string(item) + "\n");
        return shown != std::string::npos && (gone == std::string::npos || gone < shown);
    }

    static std::string ReadWhole(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The program counts its presented frames into this shared file.
    void MapFrameCounter(const std::filesystem::path& path) {
        UnmapFrameCounter();
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::ftruncate(descriptor, sizeof(std::uint64_t)), 0);
        void* mapping = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ, MAP_SHARED, descriptor, 0);
        ::close(descriptor);
        ASSERT_NE(mapping, MAP_FAILED);
        frames_ = static_cast<std::uint64_t*>(mapping);
    }
    void UnmapFrameCounter() {
        if (frames_ != nullptr) {
            ::munmap(frames_, sizeof(std::uint64_t));
            frames_ = nullptr;
        }
    }

    std::filesystem::path home_;
    std::string name_;
    std::filesystem::path stdoutPath_;
    std::filesystem::path stderrPath_;
    std::uint64_t* frames_ = nullptr;
    pid_t pid_ = -1;
    pid_t programPid_ = -1;
    bool privateKeyring_ = false;
    bool thisSessionBus_ = false;
    bool ignoreHangUp_ = false;
    std::filesystem::path busConfig_;
    bool withoutDisplay_ = false;
    int runs_ = 0;
};

// The fixture stream rate whose drawing DrawsEachOfTwoPublicationsASecond checks.
inline constexpr const char* TwoPerSecond = "2";

// Each publication of a two-a-second stream is drawn as it comes, and its highlights are cleared a
// tenth of a second later: four frames a second. Drawn only on the five-second heartbeat, the same
// stream brings about one frame in two seconds. Passes when 16 frames come within 20 s: 4 s on a quiet
// machine, room for a loaded one, and still 32 s away from heartbeat-only drawing.
inline ::testing::AssertionResult DrawsEachOfTwoPublicationsASecond(const ProgramRun& run) {
    constexpr std::uint64_t Frames = 16;
    const std::uint64_t before = run.FramesPresented();
    const auto start = std::chrono::steady_clock::now();
    WaitUntil([&] { return run.FramesPresented() >= before + Frames; }, 60s);
    const std::uint64_t drawn = run.FramesPresented() - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (drawn >= Frames && seconds <= 20.0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << drawn << " frames in " << seconds << " s of two publications a second";
}

struct WindowInfo {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string themeVariant;
};

inline std::optional<std::string> ReadStringProperty(Display* display, Window window, const char* name) {
    Atom property = XInternAtom(display, name, True);
    if (property == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::string value(reinterpret_cast<char*>(data), count);
    XFree(data);
    return value;
}

inline std::optional<Window> FindWindowOf(Display* display, Window parent, pid_t pid) {
    vantora::test::TolerateVanishingWindows();
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &parentOut, &children, &count)) {
        return std::nullopt;
    }
    std::optional<Window> found;
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (pidAtom != None && XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &remaining, &data) == Success &&
                data != nullptr) {
                if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                    found = children[i];
                }
                XFree(data);
            }
        }
        if (!found) {
            found = FindWindowOf(display, children[i], pid);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

inline std::optional<std::string> ThemeVariantOf(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> variant;
    if (auto window = FindWindowOf(display, DefaultRootWindow(display), pid)) {
        variant = ReadStringProperty(display, *window, "_GTK_THEME_VARIANT");
    }
    XCloseDisplay(display);
    return variant;
}

// Waits until the program's window is mapped, and reads its title, geometry and theme.
inline std::optional<WindowInfo> WaitForWindow(pid_t pid, std::string& title, std::chrono::seconds timeout = 60s) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return std::nullopt;
    }
    std::optional<WindowInfo> info;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!info && std::chrono::steady_clock::now() < deadline) {
        if (auto window = FindWindowOf(display, DefaultRootWindow(display), pid)) {
            XWindowAttributes attributes;
            XGetWindowAttributes(display, *window, &attributes);
            Window child = 0;
            int x = 0;
            int y = 0;
            XTranslateCoordinates(display, *window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
            info = WindowInfo{x, y, attributes.width, attributes.height,
                              ReadStringProperty(display, *window, "_GTK_THEME_VARIANT").value_or("")};
            title = ReadStringProperty(display, *window, "_NET_WM_NAME").value_or("");
        } else {
            std::this_thread::sleep_for(50ms);
        }
    }
    XCloseDisplay(display);
    return info;
}

// Waits until the program's window stands at the given place on the screen.
inline bool WaitForWindowAt(pid_t pid, int x, int y, std::chrono::milliseconds timeout = 60000ms) {
    return WaitUntil(
        [&] {
            std::string title;
            const auto info = WaitForWindow(pid, title, 1s);
            return info && info->x == x && info->y == y;
        },
        timeout);
}

inline void WriteSettings(const std::filesystem::path& path, const ApplicationSettings& settings) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << SettingsText(settings);
}

inline ApplicationSettings AcceptedSettings(ColorTheme theme) {
    ApplicationSettings settings;
    settings.consentFlag1 = settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    settings.theme = theme;
    return settings;
}

// Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
inline bool CloseWindowOf(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const auto window = FindWindowOf(display, DefaultRootWindow(display), pid);
    if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, *window, False, NoEventMask, &event);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window.has_value();
}

// Moves the window, and resizes it when a size is given, as a user's drag does.
inline bool MoveWindowOf(pid_t pid, int x, int y, int width = 0, int height = 0) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const auto window = FindWindowOf(display, DefaultRootWindow(display), pid);
    if (window && width > 0 && height > 0) {
        XMoveResizeWindow(display, *window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display, False);
    } else if (window) {
        XMoveWindow(display, *window, x, y);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window.has_value();
}

// Unmaps the window as a minimize does when no window manager runs; SDL then reports it minimized.
// The window must be looked up while still mapped; its id is returned for MapWindow.
inline std::optional<Window> UnmapWindowOf(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return std::nullopt;
    }
    const auto window = FindWindowOf(display, DefaultRootWindow(display), pid);
    if (window) {
        XUnmapWindow(display, *window);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window;
}

inline void MapWindow(Window window) {
    if (Display* display = XOpenDisplay(nullptr)) {
        XMapWindow(display, window);
        XSync(display, False);
        XCloseDisplay(display);
    }
}

inline bool IsWindowMapped(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const bool mapped = FindWindowOf(display, DefaultRootWindow(display), pid).has_value();
    XCloseDisplay(display);
    return mapped;
}

inline std::optional<ApplicationSettings> ReadSavedSettings(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ApplicationSettings settings;
    if (!in || ParseSettingsText(text.str(), settings) != 0) {
        return std::nullopt;
    }
    return settings;
}

// The program's window once it shows the control a first input needs: its frames are laid out, and
// it stands where it settled.
inline std::optional<WindowInfo> WaitForSettledWindow(const ProgramRun& run, const std::string& control) {
    if (!WaitUntil([&] { return run.ControlShown(control); }, 60s)) {
        ADD_FAILURE() << control << " was never shown\n" << run.Stderr();
        return std::nullopt;
    }
    std::string title;
    return WaitForWindow(run.Pid(), title);
}

// Clicks and types into the program's window as a patient user does: each input waits for what it
// must show before the next one goes (the click taken by a control, the typed text in its field), and
// a click on a named control first waits for the control to be shown where a click reaches it (a modal
// or a list that is opening). The program prints what its window shows (--print-shown-texts); an input
// whose effect never shows fails the test. Places are those of the default 125 % scale.
class WindowInput {
public:
    // Far beyond any load: a wait that runs out means the input was lost.
    static constexpr std::chrono::seconds Patience{60};

    WindowInput(const ProgramRun& run, const WindowInfo& window) : run_(run), window_(window) {}

    const WindowInfo& Window() const { return window_; }

    // From the window's top-left corner: waits until a control or a field took the click.
    void ClickAt(int x, int y) const { Click({}, x, y); }
    void ClickFromCentre(int dx, int dy) const { ClickAt(window_.width / 2 + dx, window_.height / 2 + dy); }
    // The same on a named control (its label or id as the view draws it): it must be shown first and
    // take the click itself.
    void ClickControl(const std::string& control, int x, int y) const { Click(control, x, y); }
    void ClickControlFromCentre(const std::string& control, int dx, int dy) const {
        Click(control, window_.width / 2 + dx, window_.height / 2 + dy);
    }
    // Types into the focused field, whose text the typing replaces (the fields select all as they take
    // the focus), and waits until it holds every character typed.
    void Type(const std::string& text) const {
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        const std::size_t mark = run_.OutputMark();
        ASSERT_EQ(std::system(("xdotool type --delay 30 '" + text + "'").c_str()), 0) << text;
        const std::string held = ": " + std::to_string(text.size()) + " characters\n";
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string output = run_.Stderr();
                for (std::size_t at = output.find("\nfield ", mark > 0 ? mark - 1 : 0); at != std::string::npos;
                     at = output.find("\nfield ", at + 1)) {
                    const std::size_t end = output.find('\n', at + 1);
                    if (end != std::string::npos && output.compare(end + 1 - held.size(), held.size(), held) == 0) {
                        return true;
                    }
                }
                return false;
            },
            Patience))
            << "the field never held the " << text.size() << " characters typed\n"
            << run_.Stderr();
    }
    // Clicks into the named field, waits until it has the focus, then types the text into it.
    void Fill(const std::string& field, int x, int y, const std::string& text) const {
        Click(field, x, y);
        Type(text);
    }
    void FillFromCentre(const std::string& field, int dx, int dy, const std::string& text) const {
        Fill(field, window_.width / 2 + dx, window_.height / 2 + dy, text);
    }
    // Waits until the control is no longer shown (the modal it sits in has closed).
    void AwaitGone(const std::string& control) const {
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WaitUntil([&] { return !run_.ControlShown(control); }, Patience)) << control << " is still shown\n"
                                                                                      << run_.Stderr();
    }
    // Waits until the window no longer shows the text.
    void AwaitTextGone(const std::string& text) const {
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WaitUntil([&] { return !run_.TextShown(text); }, Patience))
            << "the window still shows \"" << text << "\"\n"
            << run_.Stderr();
    }
    // Waits until the control is shown: a click can reach it.
    void AwaitShown(const std::string& control) const {
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WaitUntil([&] { return run_.ControlShown(control); }, Patience)) << control << " was never shown\n"
                                                                                     << run_.Stderr();
    }
    // Waits until the window shows the text (once a run: see --print-shown-texts).
    void AwaitText(const std::string& text) const {
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WaitUntil([&] { return run_.PrintedSince(0, "shown: " + text); }, Patience))
            << "the window never showed \"" << text << "\"\n"
            << run_.Stderr();
    }
    // Waits until a control let go or a field changed after the mark: a key sent since was taken.
    void AwaitTakenSince(std::size_t mark, const std::string& what) const {
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(WaitUntil([&] { return TakenSince(mark); }, Patience)) << what << " was not taken\n"
                                                                           << run_.Stderr();
    }
    // Waits for frames drawn after this call: whatever a provider published before it is then shown.
    void AwaitFrames() const {
        const std::uint64_t before = run_.FramesPresented();
        // The program may have drawn all the frames for the input already; a pointer nudge is
        // read after the input and brings frames of its own.
        ASSERT_EQ(std::system("xdotool mousemove_relative 1 0"), 0);
        ASSERT_TRUE(run_.WaitForFramesAfter(before)) << "no frame drawn";
    }

    // The symbol field and the Add button of the command bar; the grid then shows the symbol's row.
    void AddTicker(const std::string& symbol) const {
        Fill("##symbol", 125, 53, symbol);
        ClickControl("Add", 519, 53);
        AwaitShown(symbol);
    }

private:
    // A control takes a click when it lets go of the pressed mouse; a field when it takes the focus.
    void Click(const std::string& control, int x, int y) const {
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        if (!control.empty()) {
            AwaitShown(control);
        }
        const std::size_t mark = run_.OutputMark();
        const std::string command = "xdotool mousemove --sync " + std::to_string(window_.x + x) + " " +
                                    std::to_string(window_.y + y) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto taken = [&] {
            if (!control.empty()) {
                return run_.PrintedSince(mark, "control released: " + control) || FocusedSince(mark, control);
            }
            return TakenSince(mark);
        };
        ASSERT_TRUE(WaitUntil(taken, Patience))
            << "the click at " << x << ", " << y << (control.empty() ? "" : " on " + control) << " was not taken\n"
            << run_.Stderr();
    }
    bool TakenSince(std::size_t mark) const {
        const std::string output = run_.Stderr();
        const std::size_t from = mark > 0 ? std::min(mark, output.size()) - 1 : 0;
        return output.find("\ncontrol released: ", from) != std::string::npos ||
               output.find("\nfield ", from) != std::string::npos;
    }
    bool FocusedSince(std::size_t mark, const std::string& field) const {
        const std::string output = run_.Stderr();
        const std::size_t from = mark > 0 ? std::min(mark, output.size()) - 1 : 0;
        return output.find("\nfield " + field + ": ", from) != std::string::npos;
    }

    const ProgramRun& run_;
    WindowInfo window_;
};

// A window of another program, holding the keyboard focus.
class OtherWindow {
public:
    OtherWindow() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) {
            return;
        }
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 1700, 900, 200, 150, 0, 0, 0);
        XMapRaised(display_, window_);
        XSync(display_, False);
        // The focus goes only to a viewable window.
        WaitUntil(
            [&] {
                XWindowAttributes attributes;
                return XGetWindowAttributes(display_, window_, &attributes) && attributes.map_state == IsViewable;
            },
            60s, 10ms);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    ~OtherWindow() {
        if (display_ != nullptr) {
            XDestroyWindow(display_, window_);
            XCloseDisplay(display_);
        }
    }
    bool HasFocus() const {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return focused == window_;
    }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
};

// A test that starts the program: skipped without an X server, with a home folder of its own.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server (scripts/test-env.sh)";
        }
    }
    vantora::testing::TemporaryFolder home;
};

// Everything the program wrote to its diagnostic logs so far (logging must be on in its settings).
inline std::string ProgramLog(const std::filesystem::path& home) {
    const auto logs = home / "state" / "Vantora" / "VantoraTicker" / "logs";
    std::string text;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(logs, error)) {
        std::ifstream in(file.path());
        std::stringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}

// The value the program printed for a symbol's field when its loop ended.
inline std::optional<double> PrintedValue(const std::string& log, const std::string& symbol, int field) {
    const auto at = log.find("quote " + symbol + " ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const std::string key = " " + std::to_string(field) + "=";
    const auto value = line.find(key);
    if (value == std::string::npos) {
        return std::nullopt;
    }
    return std::stod(line.substr(value + key.size()));
}

// Checks the quotes the program printed at exit, field by field.
struct PrintedQuote {
    const char* symbol;
    int field;
    double value;
};
inline void ExpectPrintedQuotes(const std::string& log, std::initializer_list<PrintedQuote> quotes) {
    for (const auto& expected : quotes) {
        EXPECT_EQ(PrintedValue(log, expected.symbol, expected.field), expected.value)
            << expected.symbol << " field " << expected.field << "\n"
            << log;
    }
}

// A PNG of the program's window as it is on the screen.
inline bool SaveWindowPicture(pid_t pid, const std::filesystem::path& picture) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const auto id = FindWindowOf(display, DefaultRootWindow(display), pid);
    XCloseDisplay(display);
    return id && std::system(("import -window " + std::to_string(*id) + " '" + picture.string() + "'").c_str()) == 0;
}

}  // namespace program_test
