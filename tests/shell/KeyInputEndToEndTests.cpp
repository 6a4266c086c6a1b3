#include "FirstRunControls.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>

// Keys as an on-screen keyboard or a remote desktop sends them, and global keys reaching an idle window.
namespace {

using namespace program_test;
using namespace std::chrono_literals;

// The first field of a process's /proc stat line after its name: 'T' once a stop has taken effect.
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name = line.rfind(')');
    return name == std::string::npos || name + 2 >= line.size() ? '?' : line[name + 2];
}

void PressAndRelease(Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Handled by the server once the reply comes: both events are on their way.
    XSync(display, False);
}

// Sends input while the program is stopped: the events wait on its X connection, and its next read
// takes them together, as it takes input sent between two of its frames on a busy machine.
void StopAndSend(const ProgramRun& run, const std::function<void(Display*)>& send) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(kill(run.Pid(), SIGSTOP), 0);
    const bool stopped = WaitUntil([&] { return ProcessState(run.Pid()) == 'T'; }, 30s, 5ms);
    if (stopped) {
        send(display);
        // Handled by the server once the reply comes: every event is on its way.
        XSync(display, False);
    }
    kill(run.Pid(), SIGCONT);
    XCloseDisplay(display);
    ASSERT_TRUE(stopped) << "the program did not stop";
}

// The same, then waits until a control or a field took the input.
void SendWhileStopped(const WindowInput& input, const ProgramRun& run, const std::function<void(Display*)>& send) {
    const std::size_t mark = run.OutputMark();
    StopAndSend(run, send);
    input.AwaitTakenSince(mark, "the tapped key");
}

void Tap(const WindowInput& input, const ProgramRun& run, KeySym key) {
    SendWhileStopped(input, run, [&](Display* display) { PressAndRelease(display, key); });
}

// Types where no field shows the text (the focus left the field): nothing shows to wait for, and the X
// server delivers the keys before the test's next input.
void TypeUnseen(const std::string& text) {
    ASSERT_EQ(std::system(("xdotool type --delay 30 '" + text + "'").c_str()), 0) << text;
}

// The symbols the fixture provider was last asked to subscribe, and how often it was asked.
struct Subscriptions {
    std::size_t count = 0;
    std::string last;
};
Subscriptions SubscriptionsOf(const ProgramRun& run) {
    constexpr std::string_view Prefix = "fixture subscription: ";
    Subscriptions subscriptions;
    std::istringstream lines(run.Stderr());
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(Prefix)) {
            ++subscriptions.count;
            subscriptions.last = line.substr(Prefix.size());
        }
    }
    return subscriptions;
}

std::optional<WindowInfo> StartedWindow(ProgramRun& run, const std::vector<std::string>& options = {}) {
    run.Start(options);
    std::string title;
    if (!WaitForWindow(run.Pid(), title, 60s) || !run.WaitForFirstFrame()) {
        return std::nullopt;
    }
    return WaitForWindow(run.Pid(), title);
}

ApplicationSettings PlacedSettings() {
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    return settings;
}

// The program with the IB Gateway chosen: the settings show its connection form.
std::optional<WindowInfo> StartedWithGatewayForm(ProgramRun& run) {
    ApplicationSettings settings = PlacedSettings();
    settings.brokerProvider = BrokerProvider::InteractiveBrokers;
    WriteSettings(run.SettingsPath(), settings);
    return StartedWindow(run, {"--watchlist", "AAPL"});
}

// The connection the form's Connect saved.
std::optional<vantora::broker::IbkrConnectionSettings> SavedConnection(const ProgramRun& run) {
    std::optional<ApplicationSettings> saved;
    WaitUntil(
        [&] {
            saved = ReadSavedSettings(run.SettingsPath());
            return saved && saved->ibkrConnection.port != 0;
        },
        30s);
    if (!saved) {
        return std::nullopt;
    }
    return saved->ibkrConnection;
}

using KeyInputEndToEndTest = ProgramTest;

// Backspace deletes the typed X, Tab leaves the field before the Q, Return adds the symbol.
TEST_F(KeyInputEndToEndTest, TappedKeysActInTheSymbolField) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), PlacedSettings());
    const auto window = StartedWindow(run, {"--fixture-quotes", ""});
    ASSERT_TRUE(window) << run.Stderr();
    const WindowInput input(run, *window);
    std::size_t asked = SubscriptionsOf(run).count;
    const auto expectSymbols = [&](const std::string& expected) {
        WaitUntil([&] { return SubscriptionsOf(run).count > asked; }, 30s);
        const Subscriptions subscriptions = SubscriptionsOf(run);
        asked = subscriptions.count;
        EXPECT_EQ(subscriptions.last, expected);
    };

    input.ClickAt(125, 53);  // the symbol field
    input.Type("MSFTX");
    Tap(input, run, XK_BackSpace);
    input.ClickAt(519, 53);  // Add
    expectSymbols("MSFT");

    input.ClickAt(125, 53);
    input.Type("IBM");
    Tap(input, run, XK_Tab);
    TypeUnseen("Q");
    input.ClickAt(519, 53);
    expectSymbols("MSFT,IBM");

    input.ClickAt(125, 53);
    input.Type("AAPL");
    Tap(input, run, XK_Return);
    expectSymbols("MSFT,IBM,AAPL");
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// In the IB Gateway form: Backspace deletes the typed 9, Return ends the host's editing before the 7, and
// Tab moves from the port to the client ID before the 1. Connect saves what the form holds.
TEST_F(KeyInputEndToEndTest, TappedKeysActInAFormField) {
    ProgramRun run(home.Path());
    const auto window = StartedWithGatewayForm(run);
    ASSERT_TRUE(window) << run.Stderr();
    const ProgramWindow view(run, *window);

    view.OpenSettings();
    view.ClickControlFromCentre("##ibkr host", 319, -215);  // waits for the form the settings click opens
    view.Type("127.0.0.19");
    Tap(view, run, XK_BackSpace);
    Tap(view, run, XK_Return);
    TypeUnseen("7");
    view.ClickControlFromCentre("##ibkr port", 319, -170);
    view.Type("4999");
    Tap(view, run, XK_Tab);
    view.Type("1");
    view.ClickControlFromCentre("Connect", 349, -75);

    const auto connection = SavedConnection(run);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->host, "127.0.0.1");
    EXPECT_EQ(connection->port, 4999);
    EXPECT_EQ(connection->clientId, 1);
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// Text read in one batch with a click or a Tab lands where the user typed it: a 7 typed after Return
// ended the host's editing lands in no field, not in the port field clicked right after it, and a 7
// typed right after Tab lands in the client ID, neither in the port nor dropped as the client ID takes
// the focus.
TEST_F(KeyInputEndToEndTest, TextReadWithAFocusChangeLandsWhereItWasTyped) {
    ProgramRun run(home.Path());
    const auto window = StartedWithGatewayForm(run);
    ASSERT_TRUE(window) << run.Stderr();
    const ProgramWindow view(run, *window);
    const int centreX = window->width / 2;
    const int centreY = window->height / 2;

    view.OpenSettings();
    view.FillFromCentre("##ibkr host", 319, -215, "127.0.0.1");
    SendWhileStopped(view, run, [&](Display* display) {
        PressAndRelease(display, XK_Return);
        PressAndRelease(display, XK_7);
        XTestFakeMotionEvent(display, -1, window->x + centreX + 319, window->y + centreY - 170, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    });
    view.Type("4999");  // the click on the port field selected its text
    SendWhileStopped(view, run, [](Display* display) {
        PressAndRelease(display, XK_Tab);
        PressAndRelease(display, XK_7);
    });
    view.ClickFromCentre(349, -75);  // Connect

    const auto connection = SavedConnection(run);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->host, "127.0.0.1");
    EXPECT_EQ(connection->port, 4999);
    EXPECT_EQ(connection->clientId, 7);
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// A click read in one batch with the pointer's moves around it acts where the button changed: on the
// audio button, whose state the saved settings show.
TEST_F(KeyInputEndToEndTest, AClickActsWhereItHappened) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), PlacedSettings());
    const auto window = StartedWindow(run);
    ASSERT_TRUE(window) << run.Stderr();
    const WindowInput input(run, *window);
    constexpr int ButtonX = 775;  // the audio button
    constexpr int ButtonY = 53;
    constexpr int AwayX = 300;  // the status area below the command bar
    constexpr int AwayY = 400;
    const auto moveTo = [&](Display* display, int x, int y) {
        XTestFakeMotionEvent(display, -1, window->x + x, window->y + y, CurrentTime);
    };
    const auto button = [](Display* display, bool press) { XTestFakeButtonEvent(display, 1, press, CurrentTime); };
    struct PointerCase {
        const char* name;
        bool startOnButton;
        std::function<void(Display*)> send;
    };
    const std::vector<PointerCase> cases = {
        {"a click, then a move away", true,
         [&](Display* display) {
             button(display, true);
             button(display, false);
             moveTo(display, AwayX, AwayY);
         }},
        {"a move onto the button, a click, a move away", false,
         [&](Display* display) {
             moveTo(display, ButtonX, ButtonY);
             button(display, true);
             button(display, false);
             moveTo(display, AwayX, AwayY);
         }},
    };
    for (const PointerCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto before = ReadSavedSettings(run.SettingsPath());
        ASSERT_TRUE(before);
        const bool audioOn = !before->audioOn;
        const int startX = test.startOnButton ? ButtonX : AwayX;
        const int startY = test.startOnButton ? ButtonY : AwayY;
        ASSERT_EQ(std::system(("xdotool mousemove --sync " + std::to_string(window->x + startX) + " " +
                               std::to_string(window->y + startY))
                                  .c_str()),
                  0);
        input.AwaitFrames();
        SendWhileStopped(input, run, test.send);
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto saved = ReadSavedSettings(run.SettingsPath());
                return saved && saved->audioOn == audioOn;
            },
            WindowInput::Patience))
            << run.Stderr();
    }
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// A drag of the splitter below the grid ends where the button was let go when the last moves and the
// release are read in one batch, as on a slow frame, and when the whole drag is; the saved workspace
// shows the panel's height.
TEST_F(KeyInputEndToEndTest, ADragEndsWhereTheButtonWasReleased) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), PlacedSettings());
    const auto window = StartedWindow(run);
    ASSERT_TRUE(window) << run.Stderr();
    const WindowInput input(run, *window);
    input.AwaitShown("##market quote resize");
    constexpr int SplitterX = 600;
    // The splitter's middle over a grid panel of this height, at the 125 % scale.
    const auto splitterY = [](int panelHeight) { return (88 + panelHeight + 6) * 5 / 4; };
    const auto moveTo = [&](Display* display, int x, int y) {
        XTestFakeMotionEvent(display, -1, window->x + x, window->y + y, CurrentTime);
    };
    struct DragCase {
        const char* name;
        bool pressInTheBurst;
        int to;  // the panel's height, in unscaled pixels
    };
    const std::vector<DragCase> cases = {
        {"press, moves and release in one burst", true, 300},
        {"pressed on its own, then the moves and the release in one burst", false, 180},
    };
    for (const DragCase& test : cases) {
        SCOPED_TRACE(test.name);
        const auto before = ReadSavedSettings(run.SettingsPath());
        ASSERT_TRUE(before);
        const int startY = splitterY(before->quotePanelHeight);
        const int endY = startY + (test.to - before->quotePanelHeight) * 5 / 4;
        ASSERT_EQ(std::system(("xdotool mousemove --sync " + std::to_string(window->x + SplitterX) + " " +
                               std::to_string(window->y + startY))
                                  .c_str()),
                  0);
        input.AwaitFrames();
        if (!test.pressInTheBurst) {
            ASSERT_EQ(std::system("xdotool mousedown 1"), 0);
            input.AwaitFrames();  // the press is read and drawn
        }
        SendWhileStopped(input, run, [&](Display* display) {
            if (test.pressInTheBurst) {
                XTestFakeButtonEvent(display, 1, True, CurrentTime);
            }
            for (int step = 1; step <= 5; ++step) {
                moveTo(display, SplitterX, startY + (endY - startY) * step / 5);
            }
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
        });
        int saved = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto settings = ReadSavedSettings(run.SettingsPath());
                saved = settings ? settings->quotePanelHeight : 0;
                return saved == test.to;
            },
            WindowInput::Patience))
            << "the panel's height is " << saved << ", not " << test.to;
    }
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// Clicks on the symbol field counted by the X server's times of the presses, whenever the program reads
// them (its frames come 400 ms apart), and the letters typed right after: a double-click selects the symbol
// the field holds and the letters replace it whole; of two clicks further apart than a double-click the
// first selects the symbol as the field takes the focus and the second places the caret at its end.
// Return adds the field's text.
TEST_F(KeyInputEndToEndTest, ClicksOnAFieldCountByWhenTheyWerePressed) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), PlacedSettings());
    const auto window = StartedWindow(run, {"--fixture-quotes", "", "--slow-frames", "400"});
    ASSERT_TRUE(window) << run.Stderr();
    const WindowInput input(run, *window);
    input.AwaitShown("##symbol");
    // The server handles a press given a delay that many milliseconds after the events before it.
    const auto twoClicks = [](Display* display, unsigned long apart) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, apart);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    };
    struct ClickCase {
        const char* name;
        std::string letters;
        std::string symbol;  // what the field holds then
        bool whileStopped;   // else the idle loop reads the first press, and the second after its frame
        unsigned long apart;
    };
    const std::vector<ClickCase> cases = {
        {"a double-click read in one batch", "BA", "BA", true, 0},
        {"a double-click whose second press comes during the frame of the first", "DE", "DE", false, 120},
        {"two clicks 600 ms apart read in one batch", "FG", "DEFG", true, 600},
    };
    std::string watchlist;
    for (const ClickCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A click away ends the field's editing: the loop idles, with no caret to blink.
        const std::string away = "xdotool mousemove --sync " + std::to_string(window->x + 300) + " " +
                                 std::to_string(window->y + 400) + " click 1 mousemove --sync " +
                                 std::to_string(window->x + 125) + " " + std::to_string(window->y + 53);
        ASSERT_EQ(std::system(away.c_str()), 0);
        ASSERT_TRUE(run.WaitUntilIdle()) << run.Stderr();
        const std::size_t asked = SubscriptionsOf(run).count;
        const auto send = [&](Display* display) {
            twoClicks(display, test.apart);
            for (const char letter : test.letters) {
                PressAndRelease(display, XK_a + (letter - 'A'));
            }
        };
        if (test.whileStopped) {
            SendWhileStopped(input, run, send);
        } else {
            Display* display = XOpenDisplay(nullptr);
            ASSERT_NE(display, nullptr);
            const std::size_t mark = run.OutputMark();
            send(display);
            XSync(display, False);
            XCloseDisplay(display);
            input.AwaitTakenSince(mark, "the clicks");
        }
        Tap(input, run, XK_Return);
        watchlist += (watchlist.empty() ? "" : ",") + test.symbol;
        EXPECT_TRUE(WaitUntil([&] { return SubscriptionsOf(run).count > asked; }, WindowInput::Patience));
        EXPECT_EQ(SubscriptionsOf(run).last, watchlist);
        watchlist = SubscriptionsOf(run).last;
    }
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// Chords on the symbol field as xdotool sends them (every event at once) and as a person presses them,
// read in one batch (Ctrl down, the letter down and up, Ctrl up): Ctrl+A selects the symbol, so the
// letters typed next replace it (the click into the field selected it, End let go); Ctrl+C (with nothing
// selected: the whole text) and Ctrl+V after End append a copy. Return adds the field's text.
TEST_F(KeyInputEndToEndTest, AChordActsWithItsOwnModifiers) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), PlacedSettings());
    const auto window = StartedWindow(run, {"--fixture-quotes", ""});
    ASSERT_TRUE(window) << run.Stderr();
    const WindowInput input(run, *window);
    const auto xdotool = [](const std::string& keys) {
        ASSERT_EQ(std::system(("xdotool key --delay 0 " + keys).c_str()), 0) << keys;
    };
    const auto person = [&](const std::vector<KeySym>& chords) {
        StopAndSend(run, [&](Display* display) {
            for (const KeySym letter : chords) {
                const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
                XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
                PressAndRelease(display, letter);
                XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
            }
        });
    };
    struct ChordCase {
        const char* name;
        std::string letters;
        std::function<void()> selectAll;
        std::function<void()> copyAndPaste;  // after End
    };
    const std::vector<ChordCase> cases = {
        {"xdotool", "CD", [&] { xdotool("End ctrl+a"); }, [&] { xdotool("ctrl+c End ctrl+v"); }},
        {"a person's chords read in one batch", "EF",
         [&] {
             xdotool("End");
             person({XK_a});
         },
         [&] {
             person({XK_c});
             xdotool("End");
             person({XK_v});
         }},
    };
    input.ClickAt(125, 53);
    input.Type("AB");
    Tap(input, run, XK_Return);
    ASSERT_TRUE(WaitUntil([&] { return SubscriptionsOf(run).last == "AB"; }, WindowInput::Patience));
    std::string watchlist = "AB";
    const std::string clickField =
        "xdotool mousemove " + std::to_string(window->x + 125) + " " + std::to_string(window->y + 53) + " click 1";
    for (const ChordCase& test : cases) {
        SCOPED_TRACE(test.name);
        for (const bool paste : {false, true}) {
            const std::size_t asked = SubscriptionsOf(run).count;
            // Return ended the field's editing; the click into it comes before the keys, in order.
            ASSERT_EQ(std::system(clickField.c_str()), 0);
            test.selectAll();
            TypeUnseen(test.letters);
            if (paste) {
                test.copyAndPaste();
            }
            Tap(input, run, XK_Return);
            watchlist += "," + test.letters + (paste ? test.letters : "");
            EXPECT_TRUE(WaitUntil([&] { return SubscriptionsOf(run).count > asked; }, WindowInput::Patience));
            EXPECT_EQ(SubscriptionsOf(run).last, watchlist);
            watchlist = SubscriptionsOf(run).last;
        }
    }
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// Wheel notches over the interval stepper and a move away, read in one batch: the notches step the
// interval where the pointer was when they turned.
TEST_F(KeyInputEndToEndTest, WheelNotchesActWhereThePointerWas) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), PlacedSettings());
    const auto window = StartedWindow(run);
    ASSERT_TRUE(window) << run.Stderr();
    const WindowInput input(run, *window);
    const auto before = ReadSavedSettings(run.SettingsPath());
    ASSERT_TRUE(before);
    ASSERT_EQ(std::system(
                  ("xdotool mousemove --sync " + std::to_string(window->x + 350) + " " + std::to_string(window->y + 53))
                      .c_str()),
              0);
    input.AwaitFrames();
    StopAndSend(run, [&](Display* display) {
        for (int notch = 0; notch < 5; ++notch) {
            XTestFakeButtonEvent(display, 4, True, CurrentTime);
            XTestFakeButtonEvent(display, 4, False, CurrentTime);
        }
        XTestFakeMotionEvent(display, -1, window->x + 300, window->y + 400, CurrentTime);
    });
    int interval = before->interval;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto saved = ReadSavedSettings(run.SettingsPath());
            interval = saved ? saved->interval : interval;
            return interval == before->interval + 5;
        },
        WindowInput::Patience))
        << "the interval is " << interval << ", not " << before->interval + 5;
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// A global key pressed while another window has the focus reaches the program only through its keyboard
// hook; the hook must wake the loop from its idle wait, which here would otherwise last ten minutes.
TEST_F(KeyInputEndToEndTest, AGlobalKeyWakesTheIdleWindow) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = PlacedSettings();
    settings.profiles[1].inUse = true;
    settings.profiles[1].currentBounds = settings.profiles[1].fullViewBounds = settings.currentBounds;
    WriteSettings(run.SettingsPath(), settings);
    ASSERT_TRUE(StartedWindow(run, {"--idle-heartbeat", "600"})) << run.Stderr();
    OtherWindow other;
    ASSERT_TRUE(other.HasFocus());
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The first key from the test's device makes the server tell every client of a new keyboard,
    // which would wake the loop as well: that happens here, on a key nobody takes.
    PressAndRelease(display, XK_a);
    // The frames after the focus change are drawn, and the loop sleeps.
    ASSERT_TRUE(run.WaitUntilIdle()) << run.Stderr();

    PressAndRelease(display, XK_F2);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto saved = ReadSavedSettings(run.SettingsPath());
            return saved && saved->selectedProfile == 1;
        },
        120s))
        << run.Stderr();
    XCloseDisplay(display);
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

}  // namespace
