#include "SchwabProgramSupport.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "SchwabForm.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "broker/schwab/SchwabCredentialStore.h"
#include "broker/schwab/SchwabCredentials.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "ui/SchwabCallbackUrl.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;
using vantora::test::FakeSchwabService;

// Settings that open the full view where the form's controls are expected.
void WriteSignInSettings(const ProgramRun& run, bool logging, bool schwabAtStart = false) {
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    if (schwabAtStart)
        settings.brokerProvider = BrokerProvider::CharlesSchwab;
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    settings.loggingEnabled = logging;
    WriteSettings(run.SettingsPath(), settings);
}

// Starts the program and presses Sign in with the test application's key and secret typed into the form.
std::optional<WindowInfo> StartAndPressSignIn(ProgramRun& run, const std::vector<std::string>& options) {
    run.Start(options);
    std::string title;
    auto window = WaitForWindow(run.Pid(), title, 60s);
    if (!window || !run.WaitForFirstFrame())
        return std::nullopt;
    const SchwabForm view(run, *window);
    view.Open();
    view.ChooseSchwabAndAwaitItsFields();
    view.TypeAppKeys(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    view.PressSignIn();
    if (::testing::Test::HasFatalFailure()) {
        return std::nullopt;
    }
    return window;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A browser for the test: follows the sign-in page on the fake service (its address is Schwab's, so the
// origin is swapped), applies the relay page's rule to where it is redirected (the program's scheme plus the
// query unchanged) and starts the program with that URL, as the desktop does for a vantora: link. What it
// saw and the hand-off's exit code are left beside it.
std::filesystem::path WriteTestBrowser(const std::filesystem::path& folder, const std::string& origin,
                                       const std::filesystem::path& certificateAuthority,
                                       const std::filesystem::path& instanceFolder) {
    const auto path = folder / "test-browser";
    std::ofstream(path) << "#!/bin/bash\n"
                           "set -u\n"
                           "url=\"$1\"\n"
                           "[[ \"$url\" == https://api.schwabapi.com/* ]] || exit 2\n"
                           "page='"
                        << origin
                        << "'\"${url#https://api.schwabapi.com}\"\n"
                           "location=$(curl --silent --show-error --noproxy '*' --cacert '"
                        << certificateAuthority.string()
                        << "' --output /dev/null --write-out '%{redirect_url}' \"$page\") || exit 3\n"
                           "echo \"$location\" > '"
                        << (folder / "redirected-to.txt").string()
                        << "'\n"
                           "query=\"${location%%#*}\"\n"
                           "[[ \"$query\" == *\\?* ]] && query=\"?${query#*\\?}\" || query=''\n"
                           "'"
                        << ProgramPath() << "' --instance-folder '" << instanceFolder.string()
                        << "' --authorization-callback \"vantora://oauth/schwab$query\"\n"
                           "echo $? > '"
                        << (folder / "handoff-exit.txt").string() << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return path;
}

// The keyring of the program's private session, reached from the test over that session's bus. GIO keeps
// the first session bus connection a process makes, so one test reads the keyring of one run only.
int SavedSchwabCredentials(pid_t program, vantora::broker::SchwabCredentials& credentials) {
    const std::string environment = ReadText("/proc/" + std::to_string(program) + "/environ");
    const std::string name = "DBUS_SESSION_BUS_ADDRESS=";
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, name.size(), name) == 0) {
            setenv("DBUS_SESSION_BUS_ADDRESS", environment.substr(at + name.size(), end - at - name.size()).c_str(), 1);
            break;
        }
        at = end + 1;
    }
    // The test's own read waits far beyond any load: the program's bound on its calls is not what it checks.
    vantora::platform::linux::LinuxSecretStore store({std::chrono::seconds(60), std::chrono::seconds(120)});
    std::string error;
    const int status = vantora::broker::LoadSchwabCredentials(store, credentials, error);
    if (status == vantora::broker::SchwabCredentialsUnreadable) {
        ADD_FAILURE() << "the test could not read the keyring: " << error;
    }
    return status;
}

// The program's log and the hand-off process's (the browser's child writes to the same place) keep the
// secret, the code and the tokens out.
void ExpectNoSecretIn(const std::string& log) {
    for (const char* secret : {vantora::test::SchwabAppSecret, "fake-code-", "fake-refresh-", "fake-access-"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    }
}

using SchwabSignInEndToEndTest = ProgramTest;

TEST_F(SchwabSignInEndToEndTest, BrowserSignInGoesLiveAndSignOutDeletesTheSavedAuthorization) {
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    service.SetRegisteredCallbackUrl(std::string(BuiltInSchwabCallbackUrl));
    SetSchwabSymbols(service);
    const auto caPath = home.Path() / "test-ca.pem";
    std::ofstream(caPath) << service.CertificateAuthority();
    const auto browser =
        WriteTestBrowser(home.Path(), service.ApiOrigin(), caPath, home.Path() / "runtime" / "vantora-ticker");
    const std::vector<std::string> options = {"--schwab-service", service.ApiOrigin(), caPath.string(), "--browser",
                                              browser.string(),   "--watchlist",       "AAPL,MSFT"};

    ProgramRun run(home.Path());
    run.UsePrivateKeyring();
    WriteSignInSettings(run, false);

    // First run: the user signs in through the browser.
    auto window = StartAndPressSignIn(run, options);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(home.Path() / "handoff-exit.txt").empty(); }, 60s)) << run.Stderr();
    EXPECT_EQ(ReadText(home.Path() / "handoff-exit.txt"), "0\n");
    EXPECT_EQ(ReadText(home.Path() / "redirected-to.txt")
                  .rfind(std::string(BuiltInSchwabCallbackUrl) + "?code=C0.fake-code-1%40&state=", 0),
              0u)
        << ReadText(home.Path() / "redirected-to.txt");

    // The code is exchanged, and the client starts from the tokens the exchange issued.
    ASSERT_TRUE(StreamToLiveProgram(service, run));
    EXPECT_EQ(service.RequestsTo("/v1/oauth/authorize"), 1u);
    EXPECT_EQ(service.TokenRequests(), 1u);
    EXPECT_EQ(service.RefusedRequests(), 0u);
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    std::string log = run.Stderr();
    ExpectLiveSchwabQuotes(log);
    ExpectNoSecretIn(log);

    // Second run: the saved authorization brings it live again; Sign out deletes it from the keyring.
    const std::size_t logins = service.StreamerLogins();
    std::vector<std::string> printing = options;
    printing.push_back("--print-shown-texts");
    run.Start(printing);
    std::string title;
    window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return service.StreamerLogins() > logins; }, 60s)) << run.Stderr();
    EXPECT_EQ(service.TokenRequests(), 2u);  // the saved refresh token
    EXPECT_EQ(service.RefusedRequests(), 0u);
    vantora::broker::SchwabCredentials saved;
    ASSERT_EQ(SavedSchwabCredentials(run.Pid(), saved), vantora::broker::SchwabCredentialsLoaded);
    EXPECT_EQ(saved.appKey.view(), vantora::test::SchwabAppKey);
    EXPECT_EQ(saved.appSecret.view(), vantora::test::SchwabAppSecret);
    saved.Wipe();
    {
        const SchwabForm view(run, *window);
        view.Open();
        view.PressSignOut();
    }
    // The view shows the sign-out once the deletion is done: the credential form is back. Only then is
    // what the window shows at the end the signed-out state; the keyring no longer holds the authorization.
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("shown: App key\n") != std::string::npos; }, 60s))
        << run.Stderr();
    vantora::broker::SchwabCredentials left;
    EXPECT_EQ(SavedSchwabCredentials(run.Pid(), left), vantora::broker::SchwabCredentialsNotSaved);
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    log = run.Stderr();
    EXPECT_NE(log.find("connection state: 0"), std::string::npos) << log;  // not configured
    ExpectNoSecretIn(log);
}

// xdg-open with no browser to start says so on its error output and exits 3: the sign-in ends there, and the
// log gives the opener's reason without the URL (it holds the OAuth state and the app key).
TEST_F(SchwabSignInEndToEndTest, AnOpenerThatFailsEndsTheSignInWithItsReason) {
    const auto opener = home.Path() / "no-browser";
    std::ofstream(opener) << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

    ProgramRun run(home.Path());
    run.UsePrivateKeyring();
    WriteSignInSettings(run, true);
    ASSERT_TRUE(
        StartAndPressSignIn(run, {"--browser", opener.string(), "--watchlist", "AAPL,MSFT", "--print-shown-texts"}))
        << run.Stderr();
    const std::string failed = "The Schwab sign-in page could not be opened";
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("shown: " + failed) != std::string::npos; }, 60s))
        << run.Stderr();
    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    const std::string log = ProgramLog(home.Path());
    EXPECT_NE(log.find("the Schwab sign-in page could not be opened: the browser opener " + opener.string() +
                       " exited with status 3: xdg-open: no method available for opening '<URL>'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("browser_launched"), std::string::npos) << log;
    for (const std::string& secret : {std::string("state="), std::string(vantora::test::SchwabAppKey)}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    }
    ExpectNoSecretIn(log + run.Stderr());
}

// Whether text holds 8 bytes in a row of secret.
bool HoldsPartOf(const std::string& text, const std::string& secret) {
    for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
        if (text.find(secret.substr(at, 8)) != std::string::npos)
            return true;
    }
    return false;
}

// Seen: an opener that prints the sign-in address on its standard output put the app key and the state into
// the program's output, which a desktop session keeps in its journal. Failing or succeeding, none of it
// reaches the program's output, error output or log.
TEST_F(SchwabSignInEndToEndTest, AnOpenerPrintingTheAddressLeavesNoPartOfItInTheProgramsOutput) {
    for (const int status : {3, 0}) {
        SCOPED_TRACE("the opener exits with " + std::to_string(status));
        const auto given = home.Path() / ("given-url-" + std::to_string(status));
        const auto opener = home.Path() / ("printing-opener-" + std::to_string(status));
        std::ofstream(opener) << "#!/bin/sh\necho \"$1\" > '" << given.string()
                              << "'\necho \"opener-says: $1\"\necho \"$1\" | fold -w 40\nexit " << status << "\n";
        std::filesystem::permissions(opener, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);

        ProgramRun run(home.Path(), "opener" + std::to_string(status));
        run.UsePrivateKeyring();
        WriteSignInSettings(run, true);
        ASSERT_TRUE(
            StartAndPressSignIn(run, {"--browser", opener.string(), "--watchlist", "AAPL,MSFT", "--print-shown-texts"}))
            << run.Stderr();
        const std::string shown = status == 0 ? "Finish sign-in in your browser, then open Vantora when prompted"
                                              : "The Schwab sign-in page could not be opened";
        ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("shown: " + shown) != std::string::npos; }, 60s))
            << run.Stderr();
        const std::string logged = status == 0 ? "browser_launched" : "browser_launch_failed";
        ASSERT_TRUE(WaitUntil([&] { return ProgramLog(home.Path()).find(logged) != std::string::npos; }, 60s))
            << ProgramLog(home.Path());
        ASSERT_EQ(run.Quit(), 0) << run.Stderr();

        const std::string url = ReadText(given);
        const std::size_t state = url.find("state=");
        ASSERT_NE(state, std::string::npos) << url;
        const std::string everything = run.Stdout() + run.Stderr() + ProgramLog(home.Path());
        EXPECT_FALSE(HoldsPartOf(everything, url.substr(state + 6, url.find_first_of("&\n", state) - state - 6)))
            << everything;
        EXPECT_FALSE(HoldsPartOf(everything, vantora::test::SchwabAppKey)) << everything;
        EXPECT_EQ(everything.find("opener-says"), std::string::npos) << everything;
    }
}

// A start whose keyring holds the read of the saved configuration (as one asking for its password does):
// the form is editable meanwhile and the user types the application's key and secret. Seen: the read's end
// cleared both fields. What was typed outlasts it, and Sign in saves it and opens the sign-in with it.
TEST_F(SchwabSignInEndToEndTest, KeysTypedWhileTheStartReadsTheConfigurationAreWhatSignInUses) {
    const auto given = home.Path() / "given-url";
    const auto opener = home.Path() / "recording-opener";
    std::ofstream(opener) << "#!/bin/sh\necho \"$1\" > '" << given.string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const auto answered = home.Path() / "keyring-answered";

    ProgramRun run(home.Path());
    run.UsePrivateKeyring();
    WriteSignInSettings(run, false, true);
    run.Start({"--browser", opener.string(), "--watchlist", "AAPL,MSFT", "--print-shown-texts", "--keyring-holds-reads",
               answered.string()});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const SchwabForm view(run, *window);
    view.Open();
    view.TypeAppKeys(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(run.TextShown("Reading the saved Schwab configuration")) << run.Stderr();

    std::ofstream(answered).put('\n');
    view.AwaitTextGone("Reading the saved Schwab configuration");
    ASSERT_TRUE(run.TextShown("Ready to sign in")) << run.Stderr();
    view.PressSignIn();
    view.AwaitText("Finish sign-in in your browser, then open Vantora when prompted");
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(given).empty(); }, 60s)) << run.Stderr();
    EXPECT_NE(ReadText(given).find(std::string("client_id=") + vantora::test::SchwabAppKey), std::string::npos)
        << ReadText(given);
    vantora::broker::SchwabCredentials saved;
    ASSERT_EQ(SavedSchwabCredentials(run.Pid(), saved), vantora::broker::SchwabCredentialsLoaded);
    EXPECT_EQ(saved.appKey.view(), vantora::test::SchwabAppKey);
    EXPECT_EQ(saved.appSecret.view(), vantora::test::SchwabAppSecret);
    saved.Wipe();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// Seen: the saved authorization dead, a new key typed and Sign in, the keyring refused the save while the
// Alpaca form was on screen; back on the Schwab form the refusal showed beside "Signed in" until the restarted
// client's "sign-in is required" put "Saved configuration is ready" in its place, and the keyring still held
// the old key. The refusal stays, on the failed sign-in's form, whatever the client answers, until the user
// acts on the form.
TEST_F(SchwabSignInEndToEndTest, ARefusedSaveStaysShownAfterASwitchAwayAndBackWhateverTheClientAnswers) {
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    SetSchwabSymbols(service);
    service.SetRefreshToken("a-token-issued-since");  // the saved one is dead
    const auto caPath = home.Path() / "test-ca.pem";
    std::ofstream(caPath) << service.CertificateAuthority();
    const auto refuse = home.Path() / "keyring-refuses";
    ProgramRun run(home.Path());
    run.UsePrivateKeyring();
    WriteSignInSettings(run, false, true);
    run.Start({"--schwab-service", service.ApiOrigin(), caPath.string(), "--store-schwab-configuration",
               vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret, "dead-refresh-token", "--watchlist",
               "AAPL,MSFT", "--print-shown-texts", "--keyring-refuses-writes-at", refuse.string()});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    const std::string required = "Charles Schwab sign-in is required";
    ASSERT_TRUE(WaitUntil([&] { return run.TextShown(required); }, 60s)) << run.Stderr();

    const SchwabForm view(run, *window);
    view.Open();
    view.AwaitText("Saved configuration is ready");
    view.TypeAppKeys("NEWAPPKEY", "NEWAPPSECRET");
    view.PressSignIn();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("keyring call held: save") != std::string::npos; }, 60s))
        << run.Stderr();
    // The Alpaca form's read waits behind the save: once it ends, the refusal has reached the loop while the
    // Alpaca form was on screen.
    const std::size_t away = run.OutputMark();
    const std::string reading = "Reading saved credentials";
    view.ChooseAlpaca();
    ASSERT_TRUE(WaitUntil([&] { return run.PrintedSince(away, "text shown: " + reading); }, 60s)) << run.Stderr();
    std::ofstream(refuse).put('\n');
    ASSERT_TRUE(WaitUntil([&] { return run.PrintedSince(away, "text gone: " + reading); }, 60s)) << run.Stderr();

    const std::size_t back = run.OutputMark();
    view.ChooseSchwabAndAwaitItsFields();
    const std::string refusal =
        "Schwab application credentials could not be saved. The Secret Service save failed: the keyring daemon went "
        "away";
    view.AwaitText(refusal);
    // The client restarted from the old configuration answers; the frames after its answer keep the refusal.
    ASSERT_TRUE(WaitUntil([&] { return run.PrintedSince(back, "text shown: " + required); }, 60s)) << run.Stderr();
    view.AwaitFrames();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(run.TextShown(refusal)) << run.Stderr().substr(back);
    EXPECT_FALSE(run.TextShown("Signed in")) << run.Stderr().substr(back);
    EXPECT_FALSE(run.TextShown("Saved configuration is ready")) << run.Stderr().substr(back);
    EXPECT_FALSE(run.PrintedSince(back, "text shown: Signed in")) << run.Stderr().substr(back);
    vantora::broker::SchwabCredentials saved;
    ASSERT_EQ(SavedSchwabCredentials(run.Pid(), saved), vantora::broker::SchwabCredentialsLoaded);
    EXPECT_EQ(saved.appKey.view(), vantora::test::SchwabAppKey);  // the keyring kept the old key
    saved.Wipe();

    // Typing on the form is the user's next act: the refusal goes.
    view.FillFromCentre("##schwab app key", 319, -215, "NEWAPPKEY");
    view.AwaitTextGone(refusal);
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// Live on a saved authorization, the user presses Sign out, and the keyring holds the deletion for holdMs.
::testing::AssertionResult SignOutWithTheDeletionHeld(ProgramRun& run, FakeSchwabService& service,
                                                      const std::filesystem::path& home, const char* holdMs) {
    service.SetRotateRefreshToken(false);  // nothing else for the keyring to hold
    StartWithSavedSchwabConfiguration(run, service, home, "held-refresh-token",
                                      {"--keyring-holds-writes", holdMs, "--print-shown-texts"});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    if (!window || !run.WaitForFirstFrame() || !StreamToLiveProgram(service, run))
        return ::testing::AssertionFailure() << "not live\n" << run.Stderr();
    const SchwabForm view(run, *window);
    view.Open();
    view.PressSignOut();
    if (!WaitUntil([&] { return run.Stderr().find("keyring call held: delete") != std::string::npos; }, 30s))
        return ::testing::AssertionFailure() << "no deletion held\n" << run.Stderr();
    return ::testing::AssertionSuccess();
}

// Seen: a sign-out cut off by the quit bound ended with status 1, and the next start went live on the
// authorization the user had asked to delete, with no word. The next start finishes the deletion first, or,
// while the keyring still refuses it, says the sign-out did not finish and stays off line.
TEST_F(SchwabSignInEndToEndTest, ASignOutCutOffAtTheQuitIsFinishedAtTheNextStart) {
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    ProgramRun run(home.Path());
    ASSERT_TRUE(SignOutWithTheDeletionHeld(run, service, home.Path(), "600000"));
    EXPECT_EQ(run.Quit(), 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find("keyring call cut at quit: delete"), std::string::npos) << run.Stderr();

    const std::vector<std::string> restart{
        "--schwab-service", service.ApiOrigin(), (home.Path() / "test-ca.pem").string(),
        "--watchlist",      "AAPL,MSFT",         "--print-shown-texts"};
    // The keyring still refuses the deletion: the start says so, and the authorization is not used.
    std::vector<std::string> refusing = restart;
    refusing.insert(refusing.end(), {"--keyring-holds-writes", "1"});
    run.Start(refusing);
    const std::string unfinished =
        "shown: The last Schwab sign-out did not finish: its saved authorization could not be deleted. The Secret "
        "Service delete did not finish in time (is the keyring locked?)";
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find(unfinished) != std::string::npos; }, 60s)) << run.Stderr();
    EXPECT_EQ(run.Stderr().find("shown: Saved Schwab authorization is ready"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();

    // The keyring answers: the deletion is finished before anything is read.
    run.Start(restart);
    ASSERT_TRUE(WaitUntil(
        [&] { return run.Stderr().find("shown: Enter your Schwab application credentials") != std::string::npos; },
        60s))
        << run.Stderr();
    // Read over this run's bus: the test process keeps the first bus it reads from.
    vantora::broker::SchwabCredentials credentials;
    EXPECT_EQ(SavedSchwabCredentials(run.Pid(), credentials), vantora::broker::SchwabCredentialsNotSaved);
    EXPECT_EQ(run.Stderr().find("shown: Saved Schwab authorization is ready"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// A sign-out whose deletion the keyring holds for its whole time limit: the window goes on drawing,
// shows the sign-out under way and then why it failed.
TEST_F(SchwabSignInEndToEndTest, ASignOutTheKeyringHoldsLeavesTheWindowDrawing) {
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    ProgramRun run(home.Path());
    ASSERT_TRUE(SignOutWithTheDeletionHeld(run, service, home.Path(), "10000"));

    // The pointer keeps moving over the window while the keyring holds the deletion.
    const auto held = [&] { return run.Stderr().find("keyring call ended: delete") == std::string::npos; };
    const std::uint64_t before = run.FramesPresented();
    std::uint64_t whileHeld = 0;
    for (int step = 0; held(); ++step) {
        ASSERT_EQ(std::system(step % 2 == 0 ? "xdotool mousemove_relative 1 0" : "xdotool mousemove_relative -- -1 0"),
                  0);
        if (held()) {
            whileHeld = run.FramesPresented() - before;
        }
    }
    std::printf("frames drawn while the keyring held the sign-out: %llu\n", static_cast<unsigned long long>(whileHeld));
    EXPECT_GE(whileHeld, 3u);
    EXPECT_NE(run.Stderr().find("shown: Signing out\n"), std::string::npos) << run.Stderr();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return run.Stderr().find(
                       "shown: Saved Schwab authorization could not be deleted. The Secret Service "
                       "delete did not finish in time (is the keyring locked?)") != std::string::npos;
        },
        30s))
        << run.Stderr();
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

// The names of the program's threads that run at the lowest priority (nice 19).
std::vector<std::string> LowestPriorityThreads(pid_t program) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(program) + "/task", error)) {
        const std::string stat = ReadText(task.path() / "stat");
        const std::size_t name = stat.rfind(')');
        if (name == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(name + 1));
        std::string field;
        for (int number = 3; number <= 19 && fields >> field; ++number) {
        }
        if (field == "19") {
            std::string comm = ReadText(task.path() / "comm");
            names.push_back(comm.substr(0, comm.find('\n')));
        }
    }
    return names;
}

// Seen: on a busy machine, quits soon after a Schwab sign-out spent seconds closing the display, and most ran
// past the quit's bound. Mesa's GL driver waits there for its shader disk cache's thread, which runs at the
// lowest priority, so a loaded machine runs it last. The window's driver keeps no disk cache, and no such thread
// is left for a quit to wait for; the browser a sign-in opens keeps its own cache.
TEST_F(SchwabSignInEndToEndTest, AQuitAfterASignOutHasNoLowestPriorityThreadToWaitFor) {
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    const auto given = home.Path() / "opener-environment";
    const auto opener = home.Path() / "environment-opener";
    std::ofstream(opener) << "#!/bin/sh\necho \"${MESA_SHADER_CACHE_DISABLE-unset}\" > '" << given.string() << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ProgramRun run(home.Path());
    StartWithSavedSchwabConfiguration(run, service, home.Path(), "rotating-refresh-token",
                                      {"--browser", opener.string()});
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();
    ASSERT_TRUE(StreamToLiveProgram(service, run));  // on a refresh token the service has rotated
    const SchwabForm view(run, *window);
    view.Open();
    view.PressSignOut();
    view.AwaitText("App key");  // the credential form is back
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(LowestPriorityThreads(run.Pid()), std::vector<std::string>{});

    view.TypeAppKeys(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    view.PressSignIn();
    ASSERT_TRUE(WaitUntil([&] { return !ReadText(given).empty(); }, 60s)) << run.Stderr();
    EXPECT_EQ(ReadText(given), "unset\n");
    EXPECT_EQ(run.Quit(), 0) << run.Stderr();
}

}  // namespace
