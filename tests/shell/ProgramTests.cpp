#include "ProgramHarness.h"
#include "auth/Handoff.h"
#include "platform/linux/system/LinuxHandoff.h"
#include "platform/linux/system/LinuxRuntimeFolder.h"
#include "speech/SpeechService.h"
#include "support/EnvironmentVariable.h"
#include "support/FakeKokoroFolder.h"
#include "support/PrivateSessionBus.h"
#include "ui/IconSheet.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;

TEST_F(ProgramTest, OpensOneCentredWindowAndASecondStartLeavesAtOnce) {
    ProgramRun first(home.Path());
    first.Start();
    std::string title;
    const auto window = WaitForWindow(first.Pid(), title);
    ASSERT_TRUE(window) << first.Stderr();
    EXPECT_EQ(title, "Vantora Ticker");
    // 1584 x 949 at 96 DPI, centred on the 1920 x 1080 screen of the test server.
    EXPECT_EQ(window->width, 1584);
    EXPECT_EQ(window->height, 949);
    EXPECT_EQ(window->x, (1920 - 1584) / 2);
    EXPECT_EQ(window->y, (1080 - 949) / 2);
    EXPECT_EQ(window->themeVariant, "dark");

    ProgramRun second(home.Path());
    second.Start();
    EXPECT_EQ(second.Wait(60s), 0);

    EXPECT_EQ(first.Quit(), 0) << first.Stderr();
    // Without accepted disclosures nothing is saved.
    EXPECT_FALSE(std::filesystem::exists(first.SettingsPath()));
}

// A process started by the browser hands the callback to the running instance and exits 0 only when it
// was acknowledged; it never opens a window. The running side here is the hand-off server alone.
TEST_F(ProgramTest, CallbackProcessHandsOffAndExitsWithTheAnswer) {
    const std::string url = "vantora://oauth/schwab?code=C1&state=S1";
    ProgramRun alone(home.Path());
    alone.Start({"--authorization-callback", url});
    EXPECT_EQ(alone.Wait(60s), 1) << alone.Stderr();
    alone.Start({"--authorization-callback", "vantora://oauth/schwab?"});
    EXPECT_EQ(alone.Wait(60s), 1) << alone.Stderr();

    // The program's test runs keep the hand-off beside their instance lock.
    const auto folderPath = home.Path() / "runtime" / "vantora-ticker";
    std::filesystem::create_directories(folderPath);
    std::filesystem::permissions(home.Path() / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::permissions(folderPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string folder = folderPath.string();
    auto handoff = vantora::platform::linux::DefaultLinuxHandoffDependencies();
    handoff.resolveFolder = [folder](std::string& out) {
        out = folder;
        return true;
    };
    const auto server = vantora::platform::linux::CreateLinuxBrowserAuthorizationHandoff(handoff);
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    ProgramRun browserReturn(home.Path());
    browserReturn.Start({"--authorization-callback", url});
    EXPECT_EQ(browserReturn.Wait(60s), 0) << browserReturn.Stderr();
    AuthorizationCallback callback;
    ASSERT_TRUE(server->TakeCallback(callback));
    EXPECT_EQ(callback.query.view(), "?code=C1&state=S1");
}

// The watchlist is there before the provider is built, as a saved one would be, so its subscription
// publishes while the program starts: one of the early wakes of AfterAnEarlyWakeEachPublicationIsStillDrawn.
TEST_F(ProgramTest, MarketDataIsDrawnAsItComesAtMostTenTimesASecondAndASilentStreamDrawsNothing) {
    // Frames on a software renderer cost tens of milliseconds: a moving market must not redraw at
    // display rate, and a quiet one must not redraw at all (the heartbeat is five seconds away).
    // Only a wake ends an idle wait: no heartbeat frame falls into a span, however slowly it runs.
    const std::vector<std::string> fixture = {"--disclosures-accepted", "--fixture-quotes", "AAPL,MSFT,NVDA",
                                              "--idle-heartbeat", "600"};
    for (const char* rate : {"200", TwoPerSecond, "0"}) {
        SCOPED_TRACE(rate);
        vantora::testing::TemporaryFolder runHome;
        ProgramRun run(runHome.Path());
        std::vector<std::string> options = fixture;
        options.insert(options.end(), {"--fixture-stream", rate});
        run.Start(options);
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        // The start's frames come at once; the first publication is drawn, and a frame after it ends the
        // previous close's highlight (a value the stream never changes).
        ASSERT_TRUE(WaitUntil([&] { return run.FramesPresented() >= 3; }, 60s));
        ASSERT_TRUE(run.WaitForHighlightEndSince(0, "AAPL", 8)) << run.Stderr();
        if (std::string_view(rate) == "0") {
            ASSERT_TRUE(run.WaitUntilIdle()) << "the window keeps drawing with a silent stream\n" << run.Stderr();
        } else {
            // The start owed at most one frame more, drawn right after that one.
            const std::uint64_t seen = run.FramesPresented();
            ASSERT_TRUE(WaitUntil([&] { return run.FramesPresented() > seen; }, 60s));
        }
        const std::uint64_t before = run.FramesPresented();
        const auto start = std::chrono::steady_clock::now();
        if (std::string_view(rate) == "200") {
            ASSERT_TRUE(WaitUntil([&] { return run.FramesPresented() >= before + 10; }, 30s)) << "data is drawn";
            const std::uint64_t drawn = run.FramesPresented() - before;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_LE(static_cast<double>(drawn), seconds * 10.0 + 2.0) << drawn << " frames in " << seconds << " s";
        } else if (std::string_view(rate) == TwoPerSecond) {
            EXPECT_TRUE(DrawsEachOfTwoPublicationsASecond(run));
        } else {
            // A span only shows that nothing draws: the heartbeat is ten minutes away, so none is owed.
            std::this_thread::sleep_for(1500ms);
            EXPECT_EQ(run.FramesPresented() - before, 0u);
        }
        EXPECT_EQ(run.Quit(), 0) << run.Stderr();
    }
}

// A wake made while the program starts reaches a loop that is not running yet, and SDL drops it when
// the keyboard hook's event filter goes in. Whatever woke early, every later publication must still
// wake the loop, or the window shows the market only on its five-second heartbeat.
TEST_F(ProgramTest, AfterAnEarlyWakeEachPublicationIsStillDrawn) {
    const std::string failedVoice = std::string("shown: ") + std::string(vantora::speech::SpeechEngineStoppedText);
    const struct {
        const char* what;
        bool voice;
        std::vector<std::string> options;
    } starts[] = {
        // As an IB Gateway client that connects at once; the watchlist comes later, with F1.
        {"a provider that publishes while it is built",
         false,
         {"--fixture-quotes", "", "--fixture-publish-when-built"}},
        // Speech needs live quotes, so this start's watchlist subscribes early too.
        {"a voice that fails at start", true, {"--fixture-quotes", "AAPL,MSFT,NVDA", "--print-shown-texts"}},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.what);
        vantora::testing::TemporaryFolder runHome;
        ProgramRun run(runHome.Path());
        ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
        std::vector<std::string> options = start.options;
        options.insert(options.end(), {"--fixture-stream", TwoPerSecond});
        if (!start.voice) {
            WorkspaceProfile& first = settings.profiles[0];
            first.inUse = true;
            first.withTickers = true;
            first.tickers = {ProfileTicker{"AAPL", {}}, ProfileTicker{"MSFT", {}}, ProfileTicker{"NVDA", {}}};
            first.activeSymbol = "AAPL";
            first.currentBounds = first.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
        } else {
            // The stand-in runtime loads; the missing probe program fails the voice at its first word.
            const auto folder = runHome.Path() / "kokoro";
            vantora::testing::FillFakeKokoroFolder(folder, FAKE_SHERPA_LIBRARY, FAKE_ONNXRUNTIME_LIBRARY);
            options.insert(options.end(), {"--kokoro-folder", folder.string(), "--kokoro-probe",
                                           (runHome.Path() / "no-probe-here").string()});
            settings.voiceId = "kokoro:af_heart";
            settings.spokenFields[0].speak = true;  // Last
        }
        WriteSettings(run.SettingsPath(), settings);
        run.Start(options);
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        if (start.voice) {
            ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find(failedVoice) != std::string::npos; }, 60s))
                << run.Stderr();
        } else {
            ASSERT_EQ(std::system("xdotool key F1"), 0);
            ASSERT_TRUE(WaitUntil(
                [&] { return run.Stderr().find("fixture subscription: AAPL,MSFT,NVDA") != std::string::npos; }, 30s))
                << run.Stderr();
        }
        EXPECT_TRUE(DrawsEachOfTwoPublicationsASecond(run));
        EXPECT_EQ(run.Quit(), 0) << run.Stderr();
    }
}

TEST_F(ProgramTest, AcceptedSettingsAreWrittenAgainOnQuit) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), AcceptedSettings(ColorTheme::Light));
    struct stat before {};
    ASSERT_EQ(stat(run.SettingsPath().c_str(), &before), 0);

    run.Start();
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title);
    ASSERT_TRUE(window) << run.Stderr();
    EXPECT_EQ(window->themeVariant, "light");
    // Two frames at least before the close, however slowly a loaded machine draws them.
    ASSERT_TRUE(WaitUntil([&] { return run.FramesPresented() >= 2; }, 60s)) << run.Stderr();
    // The idle span the frame count below checks: display rate would draw 120 frames in it, a longer one
    // on a slow machine only adds heartbeats.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(CloseWindowOf(run.Pid()));
    ASSERT_EQ(run.Wait(60s), 0) << run.Stderr();

    struct stat after {};
    ASSERT_EQ(stat(run.SettingsPath().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // replaced, not edited in place
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    std::ifstream in(run.SettingsPath());
    std::stringstream text;
    text << in.rdbuf();
    ApplicationSettings reread;
    EXPECT_EQ(ParseSettingsText(text.str(), reread), 0);
    EXPECT_EQ(reread.theme, ColorTheme::Light);

    // Idle, the window draws only a slow heartbeat: far below the display rate.
    const std::string log = run.Stderr();
    const auto at = log.find("frames presented: ");
    ASSERT_NE(at, std::string::npos) << log;
    const long long frames = std::stoll(log.substr(at + 18));
    EXPECT_GE(frames, 2);
    EXPECT_LE(frames, 2 * 60 + 30);
}

TEST_F(ProgramTest, TheThemeButtonSwitchesTheTitleBarTheme) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start();
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_EQ(window->themeVariant, "dark");
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    // The sun icon of the command bar, right of the strip-view button.
    WindowInput(run, *window).ClickAt(1382, 53);
    std::optional<std::string> variant;
    WaitUntil([&] { return (variant = ThemeVariantOf(run.Pid())) == "light"; }, 60s);
    EXPECT_EQ(variant, "light");
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    std::ifstream in(run.SettingsPath());
    std::stringstream text;
    text << in.rdbuf();
    ApplicationSettings reread;
    ASSERT_EQ(ParseSettingsText(text.str(), reread), 0);
    EXPECT_EQ(reread.theme, ColorTheme::Light);
}

TEST_F(ProgramTest, GlobalKeysWorkWhileAnotherWindowHasTheFocus) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.audioOn = true;
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WorkspaceProfile& second = settings.profiles[1];
    second.inUse = true;
    second.theme = ColorTheme::Light;
    second.currentBounds = second.fullViewBounds = WindowBounds{200, 150, 1200, 800, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start();
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title)) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    OtherWindow other;
    ASSERT_TRUE(other.HasFocus());

    // F2 loads profile 2: its light theme reaches the title bar.
    ASSERT_EQ(std::system("xdotool key F2"), 0);
    std::optional<std::string> variant;
    WaitUntil([&] { return (variant = ThemeVariantOf(run.Pid())) == "light"; }, 60s);
    EXPECT_EQ(variant, "light");
    // The theme can reach the title bar before the profile's placement reaches the window; a move
    // made in between would be undone.
    ASSERT_TRUE(WaitForWindowAt(run.Pid(), 200, 150));

    // Shift+F2 stores profile 2 with the window where it is now. The program learns of the move
    // from a configure event, which it reads before the frames it draws after it.
    ASSERT_TRUE(MoveWindowOf(run.Pid(), 320, 240));
    ASSERT_TRUE(WaitForWindowAt(run.Pid(), 320, 240));
    const auto before = run.FramesPresented();
    // The pointer entering the window brings frames that come after the configure event is read;
    // without a click the focus stays with the other window.
    ASSERT_EQ(std::system("xdotool mousemove 900 600 mousemove 901 600"), 0);
    ASSERT_TRUE(run.WaitForFramesAfter(before));
    ASSERT_EQ(std::system("xdotool key shift+F2"), 0);
    // Escape stops speech and switches the audio off; once the window shows it, the keys were handled
    // without taking the focus.
    ASSERT_EQ(std::system("xdotool key Escape"), 0);
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("\nshown: Audio muted\n") != std::string::npos; }, 60s))
        << run.Stderr();
    EXPECT_TRUE(other.HasFocus());

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    std::ifstream in(run.SettingsPath());
    std::stringstream text;
    text << in.rdbuf();
    ApplicationSettings saved;
    ASSERT_EQ(ParseSettingsText(text.str(), saved), 0);
    EXPECT_FALSE(saved.audioOn);
    EXPECT_EQ(saved.profiles[1].theme, ColorTheme::Light);
    EXPECT_EQ(saved.profiles[1].currentBounds.x, 320);
    EXPECT_EQ(saved.profiles[1].currentBounds.y, 240);
}

// F3 while the interval field is still being edited (a Return whose press and release come within one
// frame is not seen) loads the profile's interval, not the typed one.
TEST_F(ProgramTest, AProfileLoadedByItsKeyReplacesAnIntervalBeingEdited) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WorkspaceProfile& third = settings.profiles[2];
    third.inUse = third.withTickers = true;
    third.interval = 5;
    TickerConfiguration configuration;
    configuration.interval = 5;
    third.tickers = {ProfileTicker{"MSFT", configuration}};
    third.activeSymbol = "MSFT";
    third.currentBounds = third.fullViewBounds = settings.currentBounds;
    WriteSettings(run.SettingsPath(), settings);
    for (const char* typed : {"2", "3"}) {
        SCOPED_TRACE(typed);
        run.Start();
        std::string title;
        const auto window = WaitForWindow(run.Pid(), title);
        ASSERT_TRUE(window) << run.Stderr();
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        const WindowInput input(run, *window);
        input.ClickAt(330, 53);  // the interval field
        input.Type(typed);
        ASSERT_EQ(std::system("xdotool key F3"), 0);
        input.AwaitShown("MSFT");  // the profile's ticker
        ASSERT_EQ(run.Quit(), 0) << run.Stderr();
        const auto saved = ReadSavedSettings(run.SettingsPath());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->interval, 5);
        EXPECT_EQ(saved->selectedProfile, 2u);
    }
}

TEST_F(ProgramTest, AGlobalKeyWhileMinimizedIsCarriedOutAtOnce) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    WorkspaceProfile& second = settings.profiles[1];
    second.inUse = true;
    second.withTickers = true;
    second.tickers = {ProfileTicker{"MSFT", {}}};
    second.activeSymbol = "MSFT";
    second.currentBounds = second.fullViewBounds = WindowBounds{200, 150, 1200, 800, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--fixture-quotes", "AAPL"});
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title)) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    const auto window = UnmapWindowOf(run.Pid());
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowMapped(run.Pid()); }, 60s));
    ASSERT_EQ(std::system("xdotool key F2"), 0);

    EXPECT_TRUE(WaitUntil([&] { return run.Stderr().find("fixture subscription: MSFT") != std::string::npos; }, 60s))
        << run.Stderr();
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto saved = ReadSavedSettings(run.SettingsPath());
            return saved && saved->selectedProfile == 1;
        },
        60s));
    EXPECT_FALSE(IsWindowMapped(run.Pid()));

    MapWindow(*window);
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
}

// A directory in place of the side file makes every save fail, as a read-only folder would.
TEST_F(ProgramTest, AFailedSaveIsReportedAndTheNextChangeSavesOnceTheFolderIsFree) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    settings.loggingEnabled = true;
    WriteSettings(run.SettingsPath(), settings);
    const auto blocker = run.SettingsPath().string() + ".tmp";
    std::filesystem::create_directories(blocker);
    run.Start();
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const WindowInput input(run, *window);

    input.ClickAt(1382, 53);  // the theme button
    const auto logged = [&] {
        return ProgramLog(home.Path()).find("Settings could not be saved in ") != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil(logged, 60s));
    EXPECT_FALSE(run.Wait(500ms)) << run.Stderr();  // still running
    EXPECT_EQ(ReadSavedSettings(run.SettingsPath())->theme, ColorTheme::Dark);

    std::filesystem::remove(blocker);
    input.ClickAt(1382, 53);  // back to dark, then light again: each change saves
    input.ClickAt(1382, 53);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto saved = ReadSavedSettings(run.SettingsPath());
            return saved && saved->theme == ColorTheme::Light;
        },
        60s));
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// Closing the terminal that started the program (SIGHUP) quits it as SIGTERM and Ctrl+C (SIGINT) do, the
// window's close path: status 0 and the settings saved with a move made just before.
TEST_F(ProgramTest, HangUpTerminationAndInterruptQuitWithTheMoveSaved) {
    for (const auto& [signal, name] : {std::pair{SIGHUP, "SIGHUP"}, {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        ProgramRun run(home.Path(), name);
        ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
        settings.placementLoaded = true;
        settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
        WriteSettings(run.SettingsPath(), settings);
        run.Start({"--idle-heartbeat", "1"});
        ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
        ASSERT_TRUE(MoveWindowOf(run.Pid(), 320, 240));
        ASSERT_TRUE(WaitForWindowAt(run.Pid(), 320, 240));
        // Each frame takes the window's place into the settings; the second frame from here began after the
        // move had reached the program.
        const auto before = run.FramesPresented();
        ASSERT_TRUE(WaitUntil([&] { return run.FramesPresented() >= before + 2; }, 60s)) << run.Stderr();

        kill(run.Pid(), signal);
        ASSERT_EQ(run.Wait(60s), 0) << run.Stderr();
        const auto saved = ReadSavedSettings(run.SettingsPath());
        ASSERT_TRUE(saved) << run.Stderr();
        EXPECT_EQ(saved->currentBounds, (WindowBounds{320, 240, 1480, 900, false}));
    }
}

// Started under nohup, which leaves SIGHUP ignored, the program runs on when the terminal closes.
TEST_F(ProgramTest, AHangUpIgnoredAtTheStartStaysIgnored) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), AcceptedSettings(ColorTheme::Dark));
    run.IgnoreHangUp();
    run.Start({"--idle-heartbeat", "1"});
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    kill(run.Pid(), SIGHUP);
    // A quit draws nothing more: three more heartbeats show the program running on.
    const auto before = run.FramesPresented();
    EXPECT_TRUE(WaitUntil([&] { return run.FramesPresented() >= before + 3; }, 60s)) << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

TEST_F(ProgramTest, AStartWithoutADisplaySaysSo) {
    ProgramRun run(home.Path());
    WriteSettings(run.SettingsPath(), AcceptedSettings(ColorTheme::Dark));
    run.StartWithoutDisplay();
    EXPECT_EQ(run.Wait(60s), 1);
    EXPECT_NE(run.Stderr().find("error box: Vantora Ticker: No graphical display is available."), std::string::npos)
        << run.Stderr();
}

TEST_F(ProgramTest, DamagedSettingsEndTheStartWithTheFailureText) {
    ProgramRun run(home.Path());
    std::filesystem::create_directories(run.SettingsPath().parent_path());
    std::ofstream(run.SettingsPath()) << "VantoraSettings 99\nnot a settings file\n";
    run.Start();
    EXPECT_EQ(run.Wait(60s), 1);
    EXPECT_NE(
        run.Stderr().find("error box: Vantora Ticker: The saved application settings are invalid or inaccessible."),
        std::string::npos)
        << run.Stderr();
}

std::optional<RgbaImage> WindowPicture(pid_t pid, const std::filesystem::path& path) {
    if (!SaveWindowPicture(pid, path)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodePngImage(bytes);
}

// The share of pixels of a rectangle (window coordinates) that differ between two pictures of the window.
double ChangedShare(const RgbaImage& before, const RgbaImage& after, int left, int top, int right, int bottom) {
    int changed = 0;
    int all = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(before.width) + x) * 4;
            const bool same = before.pixels[at] == after.pixels[at] && before.pixels[at + 1] == after.pixels[at + 1] &&
                              before.pixels[at + 2] == after.pixels[at + 2];
            changed += same ? 0 : 1;
            ++all;
        }
    }
    return all > 0 ? static_cast<double>(changed) / all : 0.0;
}

// The Alpaca form's status line is cut at the card's edge; the pointer put onto it, as a remote desktop
// or an accessibility tool puts it (a warp, no motion of a device), shows the whole reason under it.
// The picture stays in the build folder.
TEST_F(ProgramTest, ACutStatusLineIsShownWholeUnderThePointerPutOnIt) {
    ProgramRun run(home.Path());
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.placementLoaded = true;  // the first start's size, which holds the whole modal
    settings.currentBounds = settings.fullViewBounds = WindowBounds{168, 65, 1584, 949, false};
    WriteSettings(run.SettingsPath(), settings);
    run.Start({"--print-shown-texts"});  // no session bus: the form says why nothing can be read
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const WindowInput input(run, *window);
    input.ClickAt(window->width - 42, 53);  // the settings button
    ASSERT_TRUE(WaitUntil(
        [&] {
            return run.Stderr().find("shown: Saved credentials are unavailable. No keyring is reachable: ") !=
                   std::string::npos;
        },
        60s))
        << run.Stderr();
    // The modal's dimming fades in over frames the loop draws without a pause: once it sleeps, the
    // picture holds the modal at rest.
    ASSERT_TRUE(run.WaitUntilIdle()) << run.Stderr();

    const std::filesystem::path folder(VANTORA_SCREENSHOT_FOLDER);
    const auto before = WindowPicture(run.Pid(), folder / "cut-status-line.png");
    ASSERT_TRUE(before);
    // The right part of the line, below the Save button in the modal's Market data card.
    const int x = window->width / 2 + 300;
    const int y = window->height / 2 - 65;
    const auto frames = run.FramesPresented();
    const std::string move =
        "xdotool mousemove --sync " + std::to_string(window->x + x) + " " + std::to_string(window->y + y);
    ASSERT_EQ(std::system(move.c_str()), 0);
    ASSERT_TRUE(run.WaitForFramesAfter(frames));
    const auto after = WindowPicture(run.Pid(), folder / "cut-status-line-on-hover.png");
    ASSERT_TRUE(after);
    ASSERT_EQ(after->width, before->width);
    ASSERT_EQ(after->height, before->height);
    // The tooltip opens below the pointer and is wider than the card.
    EXPECT_GT(ChangedShare(*before, *after, x - 300, y + 28, x + 300, y + 44), 0.5);
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// Without a keyring (no session bus at all, or one where no Secret Service runs or can start) nothing
// obsolete can be saved: the start goes on and the log says why nothing was removed. The saved keys
// cannot be read either, and the status says why, so nobody types in keys that are fine.
TEST_F(ProgramTest, AStartWithoutAKeyringGoesOnAndLogsWhy) {
    vantora::testing::TemporaryFolder busFolder;
    const auto config = vantora::test::WritePrivateSessionBusConfig(busFolder.Path());
    for (const bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "a bus without a Secret Service" : "no session bus");
        vantora::testing::TemporaryFolder runHome;
        ProgramRun run(runHome.Path());
        if (bus) {
            run.UsePrivateBus(config);
        }
        ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
        settings.loggingEnabled = true;
        WriteSettings(run.SettingsPath(), settings);
        run.Start({"--print-shown-texts"});
        std::string title;
        ASSERT_TRUE(WaitForWindow(run.Pid(), title)) << run.Stderr();
        const std::string reason = bus ? "no Secret Service on the D-Bus session bus" : "no D-Bus session bus (";
        const std::string why = "No keyring is reachable, so no obsolete authorization data can exist: " + reason;
        EXPECT_TRUE(WaitUntil([&] { return ProgramLog(runHome.Path()).find(why) != std::string::npos; }, 60s))
            << ProgramLog(runHome.Path());
        const std::string shown =
            "shown: Saved Alpaca credentials are invalid or inaccessible. No keyring is reachable: " + reason;
        EXPECT_TRUE(WaitUntil([&] { return run.Stderr().find(shown) != std::string::npos; }, 60s)) << run.Stderr();
        EXPECT_EQ(run.Quit(), 0) << run.Stderr();
    }
}

// A keyring that is there but fails may still hold old secrets: the start stops, and the reason is
// printed beside the message (no log exists yet).
TEST_F(ProgramTest, AKeyringThatFailsStopsTheStart) {
    vantora::testing::TemporaryFolder busFolder;
    ProgramRun run(home.Path());
    run.UsePrivateBus(vantora::test::WritePrivateSessionBusConfig(busFolder.Path(), true));
    run.Start();
    EXPECT_EQ(run.Wait(30s), 1) << run.Stderr();
    const std::string printed = run.Stderr();
    EXPECT_NE(printed.find("error box: Vantora Ticker: Obsolete broker authorization data could not be removed "
                           "securely."),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Removing obsolete authorization data failed: VantoraTicker/AuthService/v1/schwab: The "
                           "Secret Service delete failed: "),
              std::string::npos)
        << printed;
}

}  // namespace
