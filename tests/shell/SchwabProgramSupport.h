#pragma once

// What the Schwab program tests share: the fake's two symbols, a program gone live from it, and the quotes
// it then shows.
#include "ProgramHarness.h"
// The harness comes first: Xlib's macros must follow GoogleTest's headers.
#include "broker/schwab/SchwabClientTestSupport.h"
#include "support/FakeSchwabService.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace program_test {

inline void SetSchwabSymbols(vantora::test::FakeSchwabService& service) {
    service.SetSymbol("AAPL", vantora::test::StandardSchwabSymbol(190.5));
    service.SetSymbol("MSFT", vantora::test::StandardSchwabSymbol(410.25));
}

// Starts the program on the fake service with a Schwab configuration saved in its own keyring, as a
// completed sign-in leaves it; the service accepts its refresh token. The window stands at the top-left
// corner, 1480 x 900, and AAPL and MSFT are watched. options follow the program's own; logging writes the
// program's log.
inline void StartWithSavedSchwabConfiguration(ProgramRun& run, vantora::test::FakeSchwabService& service,
                                              const std::filesystem::path& folder, const std::string& refreshToken,
                                              const std::vector<std::string>& options = {}, bool logging = false) {
    service.SetRefreshToken(refreshToken);
    SetSchwabSymbols(service);
    const auto caPath = folder / "test-ca.pem";
    std::ofstream(caPath) << service.CertificateAuthority();
    run.UsePrivateKeyring();
    ApplicationSettings settings = AcceptedSettings(ColorTheme::Dark);
    settings.brokerProvider = BrokerProvider::CharlesSchwab;
    settings.placementLoaded = true;
    settings.currentBounds = settings.fullViewBounds = WindowBounds{0, 0, 1480, 900, false};
    settings.loggingEnabled = logging;
    WriteSettings(run.SettingsPath(), settings);
    std::vector<std::string> words{"--schwab-service",
                                   service.ApiOrigin(),
                                   caPath.string(),
                                   "--store-schwab-configuration",
                                   vantora::test::SchwabAppKey,
                                   vantora::test::SchwabAppSecret,
                                   refreshToken,
                                   "--watchlist",
                                   "AAPL,MSFT"};
    words.insert(words.end(), options.begin(), options.end());
    run.Start(words);
}

// Waits until the program's streamer has subscribed both symbols, then streams a new last price for AAPL
// and waits until the grid shows it. False, with the failure recorded, when the stream never came.
inline bool StreamToLiveProgram(vantora::test::FakeSchwabService& service, const ProgramRun& run) {
    using vantora::test::FakeSchwabService;
    const auto peer = service.WaitForStreamer(60s);
    if (peer == nullptr || !WaitUntil([&] { return service.SubscribedKeys(*peer, "CHART_EQUITY").size() == 2; }, 30s)) {
        ADD_FAILURE() << "the streamer did not subscribe both symbols\n" << run.Stderr();
        return false;
    }
    const std::size_t mark = run.OutputMark();
    peer->Send(
        FakeSchwabService::DataMessage("LEVELONE_EQUITIES", FakeSchwabService::LevelOneItem("AAPL", R"("3":191.25)")));
    EXPECT_TRUE(run.WaitForHighlightSince(mark, "AAPL", 0)) << "the streamed last price was not shown\n"
                                                            << run.Stderr();
    return true;
}

// The log of a run that was live at exit.
inline void ExpectLiveSchwabQuotes(const std::string& log) {
    EXPECT_NE(log.find("connection state: 3"), std::string::npos) << log;  // live
    ExpectPrintedQuotes(log, {
                                 {"AAPL", 0, 191.25},  // the streamed last price
                                 {"MSFT", 0, 410.25},  // the quote's last price
                                 {"MSFT", 8, 409.25},  // the quote's previous close
                             });
}

}  // namespace program_test
