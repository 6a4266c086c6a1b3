#include "SchwabProgramSupport.h"

namespace {

using namespace program_test;
using namespace std::chrono_literals;
using vantora::test::FakeSchwabService;

constexpr const char* RefreshToken = "end-to-end-refresh-token";

TEST(SchwabEndToEndTest, ASavedAuthorizationShowsLiveSchwabQuotes) {
    if (getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server (scripts/test-env.sh)";
    }
    vantora::testing::TemporaryFolder home;
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    ProgramRun run(home.Path());
    StartWithSavedSchwabConfiguration(run, service, home.Path(), RefreshToken);
    std::string title;
    const auto window = WaitForWindow(run.Pid(), title, 60s);
    ASSERT_TRUE(window) << run.Stderr();
    ASSERT_TRUE(run.WaitForFirstFrame()) << run.Stderr();

    // The saved refresh token is exchanged, the bootstrap runs and the streamer subscribes both symbols.
    const std::size_t mark = run.OutputMark();
    ASSERT_TRUE(StreamToLiveProgram(service, run));
    EXPECT_EQ(service.TokenRequests(), 1u);
    EXPECT_EQ(service.RefusedRequests(), 0u);
    // The picture shows the grid at rest.
    ASSERT_TRUE(run.WaitForHighlightEndSince(mark, "AAPL", 0)) << run.Stderr();

    const auto picture = std::filesystem::path(VANTORA_SCREENSHOT_FOLDER) / "schwab-grid.png";
    ASSERT_TRUE(SaveWindowPicture(run.Pid(), picture));

    ASSERT_EQ(run.Quit(), 0) << run.Stderr();
    ExpectLiveSchwabQuotes(run.Stderr());
}

// Quitting while the keyring holds the save of a rotated refresh token: the window, whose values stopped
// with the stream, goes at once, and the process ends at the keyring's bound at quit, long before the
// keyring lets the save go; the log says the token may not have been kept. A start while
// the process ends waits for that end and opens its window.
TEST(SchwabEndToEndTest, QuittingWhileTheKeyringHoldsARotatedTokenEndsSoonAndAStartMeanwhileOpensItsWindow) {
    if (getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server (scripts/test-env.sh)";
    }
    vantora::testing::TemporaryFolder home;
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    ProgramRun run(home.Path());
    StartWithSavedSchwabConfiguration(run, service, home.Path(), RefreshToken, {"--keyring-holds-writes", "600000"},
                                      true);
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << run.Stderr();
    // The first token refresh rotates the refresh token; its save is what the keyring holds.
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("keyring call held: save") != std::string::npos; }, 60s))
        << run.Stderr();

    const auto quit = std::chrono::steady_clock::now();
    kill(run.Pid(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindowMapped(run.Pid()); }, 50s, 10ms));
    const auto hidden = std::chrono::steady_clock::now();
    // The instance lock says the process is quitting before the loop's end is printed: a start from then
    // on waits for it instead of giving way to it.
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("connection state: ") != std::string::npos; }, 60s))
        << run.Stderr();
    ProgramRun next(home.Path(), "next-");
    next.Start();

    EXPECT_EQ(run.Wait(120s), 0) << run.Stderr();
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_NE(run.Stderr().find("keyring call cut at quit: save"), std::string::npos) << run.Stderr();
    EXPECT_NE(ProgramLog(home.Path()).find("stage=\"token_not_saved_at_quit\""), std::string::npos)
        << ProgramLog(home.Path());
    // The keyring may still carry the save out once it answers: the log does not say the token is lost.
    EXPECT_NE(ProgramLog(home.Path()).find("may not have been kept"), std::string::npos) << ProgramLog(home.Path());
    EXPECT_EQ(ProgramLog(home.Path()).find("no longer accepts"), std::string::npos) << ProgramLog(home.Path());
    ASSERT_TRUE(WaitForWindow(next.Pid(), title, 60s)) << "the start during the quit was lost\n" << next.Stderr();
    const auto opened = std::chrono::steady_clock::now();
    EXPECT_EQ(next.Quit(), 0) << next.Stderr();
    const auto ms = [&](auto at) { return std::chrono::duration_cast<std::chrono::milliseconds>(at - quit).count(); };
    std::printf(
        "window gone %lld ms after the quit; the process ended %lld ms after it; the next start's window "
        "opened %lld ms after it\n",
        static_cast<long long>(ms(hidden)), static_cast<long long>(ms(ended)), static_cast<long long>(ms(opened)));
}

// Seen: a token refresh began 0.14 s after SIGTERM, Schwab rotated the refresh token in its answer, and the
// program never saved it. The quit stops the client before anything it may wait on: while it waits, the client
// has already closed its stream, so no heartbeat reaches it and no refresh starts.
TEST(SchwabEndToEndTest, AQuitStopsTheClientBeforeItWaitsOnAnything) {
    if (getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server (scripts/test-env.sh)";
    }
    vantora::testing::TemporaryFolder home;
    FakeSchwabService service(vantora::test::SchwabAppKey, vantora::test::SchwabAppSecret);
    ProgramRun run(home.Path());
    const auto released = home.Path() / "quit-released";
    StartWithSavedSchwabConfiguration(run, service, home.Path(), RefreshToken,
                                      {"--quit-holds-at-loop-end", released.string()});
    std::string title;
    ASSERT_TRUE(WaitForWindow(run.Pid(), title, 60s)) << run.Stderr();
    const auto peer = service.WaitForStreamer(60s);
    ASSERT_NE(peer, nullptr) << run.Stderr();
    ASSERT_TRUE(WaitUntil([&] { return service.SubscribedKeys(*peer, "CHART_EQUITY").size() == 2; }, 30s))
        << run.Stderr();

    kill(run.Pid(), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return run.Stderr().find("quit held\n") != std::string::npos; }, 60s)) << run.Stderr();
    const std::size_t refreshes = service.TokenRequests();
    EXPECT_EQ(peer->WaitForEnd(30s), std::optional<std::uint16_t>(1000)) << "the client's stream outlived the quit";
    EXPECT_EQ(service.TokenRequests(), refreshes);
    std::ofstream(released).put('\n');
    EXPECT_TRUE(run.Wait(120s)) << run.Stderr();
}

}  // namespace
