/*
 * Drives MainWindowView through the headless ImGui harness, clicking and typing by item label and
 * reading back settings, drawn text and highlights. Each frame goes through DrawFrame, and the
 * fixture folds every frame's requests into one record, so a test checks whether a subscription,
 * geometry or settings save was asked for at any point. The tests cover the disclosure gate,
 * watchlist editing, quote highlights, the retry countdown in the status line, the interval edit
 * and the strip view.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/linux/window/ImGuiBackends.h"
#include "support/ImGuiHarness.h"
#include "ui/CommandBarWatchlist.h"
#include "ui/MainWindowView.h"

using vantora::broker::Quote;
using vantora::broker::QuoteField;

namespace {

// Adds each symbol as the input field would; a refused symbol fails the test, though the ASSERT
// only returns from this helper and the caller goes on.
void Watch(ApplicationSettings& settings, std::initializer_list<std::string> symbols) {
    for (const auto& symbol : symbols) {
        SetTickerInput(settings, symbol);
        ASSERT_EQ(AddTicker(settings), AddTickerResult::Added);
    }
}

// Both consent boxes ticked and the current disclosure version recorded, which the tests use to
// start past the disclosure screen.
ApplicationSettings Accepted(ApplicationSettings settings = {}) {
    settings.consentFlag1 = settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    return settings;
}

class MainWindowViewTest : public ::testing::Test {
protected:
    ImGuiHarness harness;
    std::unique_ptr<MainWindowView> view;
    UiCommands seen;  // every frame's requests folded together
    int frames = 0;
    // Each frame is drawn with the view's own saved bounds and a 1000 by 126 size; requests are
    // kept once asked for, so a later frame without them does not clear them.
    ImGuiHarness::DrawFunction draw = [this] {
        UiCommands frame = DrawFrame(*view, view->Settings().currentBounds, 1000, 126);
        ++frames;
        if (frame.symbols) {
            seen.symbols = frame.symbols;
        }
        if (frame.applyGeometry) {
            seen.geometry = frame.geometry;
            seen.applyGeometry = true;
        }
        seen.settingsChanged = seen.settingsChanged || frame.settingsChanged;
    };

    void Start(ApplicationSettings settings) {
        // Pins the scale at 100 percent whatever the settings carried.
        settings.uiScalePercent = 100;
        view = std::make_unique<MainWindowView>(harness.Fonts(), IconAtlasViews{}, std::move(settings),
                                                std::vector<vantora::speech::VoiceTableEntry>{}, nullptr, nullptr);
        // Two frames run before any click so the items have been drawn and recorded by the
        // harness.
        harness.RunFrames(2, draw);
    }
    // A missing item fails the test and reads as enabled.
    bool Disabled(std::string_view label) {
        const auto item = harness.Item(label);
        EXPECT_TRUE(item) << label;
        return item && item->disabled;
    }
};

// A saved watchlist and audio setting must survive untouched while the disclosure screen blocks
// every control.
TEST_F(MainWindowViewTest, NothingIsRequestedUntilTheDisclosuresAreAccepted) {
    ApplicationSettings settings;
    Watch(settings, {"AAPL"});
    settings.audioOn = true;
    Start(std::move(settings));
    EXPECT_TRUE(harness.HasText("Required disclosures"));
    for (const char* label : {"##symbol", "Add", "Remove", "##audio", "Strip view", "##increase"}) {
        EXPECT_TRUE(Disabled(label)) << label;
    }
    EXPECT_FALSE(harness.Click("Add", draw));
    EXPECT_FALSE(harness.Click("Remove", draw));
    EXPECT_FALSE(harness.Click("##audio", draw));
    EXPECT_FALSE(seen.symbols);
    EXPECT_EQ(view->Settings().watchlist.size(), 1u);
    EXPECT_TRUE(view->Settings().audioOn);

    // One box is not enough.
    ASSERT_TRUE(harness.Click("##audio consent", draw));
    // One more frame so the Accept button reflects the ticked box before its state is read.
    harness.RunFrame(draw);
    EXPECT_TRUE(Disabled("Accept and continue"));
    EXPECT_FALSE(AreDisclosuresAccepted(view->Settings()));
    EXPECT_FALSE(seen.symbols);
}

// Ticking both boxes and accepting records the consent with the current version and subscribes to
// the whole watchlist in its order.
TEST_F(MainWindowViewTest, AcceptingStoresTheConsentAndStartsTheSubscription) {
    ApplicationSettings settings;
    Watch(settings, {"AAPL", "MSFT"});
    Start(std::move(settings));
    ASSERT_TRUE(harness.Click("##audio consent", draw));
    ASSERT_TRUE(harness.Click("##risk consent", draw));
    ASSERT_TRUE(harness.Click("Accept and continue", draw));
    const auto& accepted = view->Settings();
    EXPECT_TRUE(accepted.consentFlag1 && accepted.consentFlag2);
    EXPECT_EQ(accepted.acceptedDisclosureVersion, CurrentDisclosureVersion);
    ASSERT_TRUE(seen.symbols);
    EXPECT_EQ(*seen.symbols, (std::vector<std::string>{"AAPL", "MSFT"}));
    EXPECT_TRUE(seen.settingsChanged);
    // In the next frame the disclosures are gone and the controls are live.
    harness.RunFrame(draw);
    EXPECT_FALSE(harness.HasText("Required disclosures"));
    EXPECT_FALSE(Disabled("Remove"));
}

TEST_F(MainWindowViewTest, AcceptingWithAnEmptyWatchlistRequestsNoSubscriptionAndRestoresASavedStrip) {
    ApplicationSettings settings;
    settings.viewMode = ViewMode::Strip;
    settings.currentBounds = WindowBounds{40, 50, 600, 126, false};
    settings.fullViewBounds = WindowBounds{10, 20, 1400, 850, false};
    Start(std::move(settings));
    EXPECT_EQ(view->Settings().viewMode, ViewMode::Full);  // the strip waits for the consent
    ASSERT_TRUE(harness.Click("##audio consent", draw));
    ASSERT_TRUE(harness.Click("##risk consent", draw));
    ASSERT_TRUE(harness.Click("Accept and continue", draw));
    // No symbols means no subscription request, even though the consent was accepted.
    EXPECT_FALSE(seen.symbols);
    EXPECT_EQ(view->Settings().viewMode, ViewMode::Strip);
    ASSERT_TRUE(seen.applyGeometry);
    // The restored strip keeps the saved position 40, 50 and height 126, but its width is the 1000
    // the draw lambda passes to DrawFrame, not the saved 600.
    EXPECT_EQ(seen.geometry, (WindowBounds{40, 50, 1000, 126, false}));
}

TEST_F(MainWindowViewTest, AddingRefusesTheThirtyFirstTickerAndBadSymbols) {
    ApplicationSettings settings = Accepted();
    // Thirty tickers, T0 to T29, fill the list before the view starts.
    for (int i = 0; i < 30; ++i) {
        Watch(settings, {"T" + std::to_string(i)});
    }
    Start(std::move(settings));
    ASSERT_TRUE(harness.Type("##symbol", "extra", draw));
    ASSERT_TRUE(harness.Click("Add", draw));
    EXPECT_EQ(view->Settings().watchlist.size(), 30u);
    // The 31st is refused with a status text and no subscription change; the text shows on screen
    // one frame later.
    EXPECT_EQ(view->Settings().statusText, "The watchlist supports up to 30 tickers");
    EXPECT_FALSE(seen.symbols);
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("The watchlist supports up to 30 tickers"));
}

TEST_F(MainWindowViewTest, TypedTickersAreAddedUpperCasedAndRefusedOnesSayWhy) {
    Start(Accepted());
    ASSERT_TRUE(harness.Type("##symbol", "msft", draw));
    // Enter in the field adds like the button; the lower-case input is stored as MSFT, selected
    // and subscribed, and the view awaits fresh data.
    harness.PressKey(imgui_compat::Key::Enter, draw);
    ASSERT_EQ(view->Settings().watchlist.size(), 1u);
    EXPECT_EQ(view->Settings().activeSymbol, "MSFT");
    ASSERT_TRUE(seen.symbols);
    EXPECT_EQ(*seen.symbols, std::vector<std::string>{"MSFT"});
    EXPECT_TRUE(view->Settings().awaitingFreshData);

    // Requests are cleared so the refused add can be checked on its own.
    seen = {};
    SetTickerInput(view->Settings(), "..");
    ASSERT_TRUE(harness.Click("Add", draw));
    EXPECT_EQ(view->Settings().watchlist.size(), 1u);
    EXPECT_EQ(view->Settings().statusText, RefusedSymbolText);
    EXPECT_FALSE(seen.symbols);
}

TEST_F(MainWindowViewTest, RemovingTheActiveTickerSelectsTheNext) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL", "MSFT", "NVDA"});
    Start(std::move(settings));
    ASSERT_TRUE(harness.Click("AAPL", draw));  // the symbol cell selects
    EXPECT_EQ(view->Settings().activeSymbol, "AAPL");
    EXPECT_FALSE(seen.symbols);  // selecting needs no new subscription
    ASSERT_TRUE(harness.Click("Remove", draw));
    // With AAPL, the first, removed, the next in the list, MSFT, becomes active and the
    // subscription drops to the remaining two.
    EXPECT_EQ(view->Settings().activeSymbol, "MSFT");
    ASSERT_TRUE(seen.symbols);
    EXPECT_EQ(*seen.symbols, (std::vector<std::string>{"MSFT", "NVDA"}));
}

TEST_F(MainWindowViewTest, ASnapshotHighlightsExactlyTheChangedCellsForOneFrame) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL", "MSFT"});
    Start(std::move(settings));
    // Builds AAPL and MSFT quotes with the given bid and ask; volume is 1000 for AAPL and 2000 for
    // MSFT.
    const auto quotes = [](double bid, double ask) {
        std::vector<Quote> list;
        for (const char* symbol : {"AAPL", "MSFT"}) {
            Quote quote(symbol);
            quote[QuoteField::Bid].SetDouble(bid);
            quote[QuoteField::Ask].SetDouble(ask);
            quote[QuoteField::Volume].SetInteger(1000);
            list.push_back(quote);
        }
        list[1][QuoteField::Volume].SetInteger(2000);
        return list;
    };
    // The first snapshot is drawn before the second so only the second's changes are checked.
    ApplyProviderUpdate(*view, 3, quotes(10.0, 10.5), "Live from the test", false);
    harness.RunFrame(draw);
    // Only the bid moves, 10.0 to 10.25, so both rows should light field 1 while ask and volume
    // stay.
    ApplyProviderUpdate(*view, 3, quotes(10.25, 10.5), "", false);
    view->Settings().watchlist[0].quote[QuoteField::Volume].SetInteger(999);
    // Volume is changed by hand and bit 5 set in AAPL's changed-field mask, which the next frame
    // shows as a highlight on field 5 as well.
    view->Settings().watchlist[0].changedFieldMask |= 1u << 5;
    harness.RunFrame(draw);
    auto highlights = harness.Highlights();
    // Sorted so the comparison doesn't depend on the order the cells were drawn.
    std::sort(highlights.begin(), highlights.end());
    EXPECT_EQ(highlights, (std::vector<std::pair<std::string, int>>{{"AAPL", 1}, {"AAPL", 5}, {"MSFT", 1}}));
    EXPECT_TRUE(harness.HasText("10.25"));
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.Highlights().empty());
}

TEST_F(MainWindowViewTest, AWaitingRetrySaysWhenTheNextTryStartsAndAFinalFailureDoesNot) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL"});
    Start(std::move(settings));
    const auto placeholder = [] { return std::vector<Quote>{Quote("AAPL")}; };
    const std::string failure = "Connection lost";
    struct Case {
        const char* name;
        vantora::broker::ConnectionState state;
        std::optional<std::chrono::milliseconds> retryIn;
        std::string shown;
    };
    // 8900 ms ahead is shown as 9 s, rounded up; a time already past shows trying again now; the
    // error state with no retry shows only the failure text.
    const Case cases[] = {
        {"retry waits", vantora::broker::ConnectionStateConnecting, std::chrono::milliseconds(8900),
         failure + " \u2014 next try in 9 s"},
        {"retry due", vantora::broker::ConnectionStateConnecting, std::chrono::milliseconds(-10),
         failure + " \u2014 trying again now"},
        {"final failure", vantora::broker::ConnectionStateError, std::nullopt, failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::chrono::steady_clock::time_point> retryAt;
        if (c.retryIn) {
            retryAt = std::chrono::steady_clock::now() + *c.retryIn;
        }
        ApplyProviderUpdate(*view, c.state, placeholder(), failure, false, retryAt);
        harness.RunFrame(draw);
        EXPECT_TRUE(harness.HasText(c.shown));
        // A next change is reported only while a countdown runs, that is for a retry time still
        // ahead.
        EXPECT_EQ(NextStatusLineChange(*view, std::chrono::steady_clock::now()).has_value(),
                  c.retryIn && *c.retryIn > std::chrono::milliseconds(0));
    }
    // Another text in its place is shown without a countdown.
    ApplyProviderUpdate(*view, vantora::broker::ConnectionStateConnecting, placeholder(), failure, false,
                        std::chrono::steady_clock::now() + std::chrono::seconds(30));
    // The refused add writes its own status text over the failure line.
    SetTickerInput(view->Settings(), "..");
    ASSERT_TRUE(harness.Click("Add", draw));
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText(RefusedSymbolText));
    // With that text shown, no status-line change is scheduled although a retry is 30 seconds off.
    EXPECT_FALSE(NextStatusLineChange(*view, std::chrono::steady_clock::now()));
}

TEST_F(MainWindowViewTest, HighlightsOfSnapshotsBetweenTwoFramesAllShowInTheNextFrame) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL"});
    Start(std::move(settings));
    const auto quote = [](double bid, double ask) {
        Quote quote("AAPL");
        quote[QuoteField::Bid].SetDouble(bid);
        quote[QuoteField::Ask].SetDouble(ask);
        return std::vector<Quote>{quote};
    };
    ApplyProviderUpdate(*view, 3, quote(10.0, 10.5), "", false);
    harness.RunFrames(2, draw);

    // Data frames are rationed: the Bid change must not be lost to the Ask change after it.
    ApplyProviderUpdate(*view, 3, quote(10.25, 10.5), "", false);
    ApplyProviderUpdate(*view, 3, quote(10.25, 10.75), "", false);
    harness.RunFrame(draw);
    // The bid change of the first update and the ask change of the second both show in the one
    // frame, as fields 1 and 2, and the drawn ask is the latest, 10.75.
    EXPECT_EQ(harness.Highlights(), (std::vector<std::pair<std::string, int>>{{"AAPL", 1}, {"AAPL", 2}}));
    EXPECT_TRUE(harness.HasText("10.75"));
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.Highlights().empty());

    // A state that is not live drops highlights still waiting for a frame.
    ApplyProviderUpdate(*view, 3, quote(10.5, 10.75), "", false);
    // The 10.25 to 10.5 bid change of the state 3 update is still pending when this state 2 update
    // arrives, and the next frame shows no highlight.
    ApplyProviderUpdate(*view, 2, quote(10.5, 10.75), "", false);
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.Highlights().empty());
}

TEST_F(MainWindowViewTest, TheDimmingBehindTheDisclosuresFadesInOverAFewFramesAndThenRests) {
    // The loop draws only while something changes; it asks for frames while this fade runs.
    Start(ApplicationSettings{});
    EXPECT_TRUE(ImGuiFadeInProgress());
    harness.RunFrames(12, draw);  // a sixth of a second at 60 frames a second
    EXPECT_FALSE(ImGuiFadeInProgress());
}

TEST_F(MainWindowViewTest, TheIntervalEditReachesEveryEntry) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL", "MSFT", "NVDA"});
    Start(std::move(settings));
    ASSERT_TRUE(harness.Click("##increase", draw));
    ASSERT_TRUE(harness.Click("##increase", draw));
    // Two presses of the increase button take the interval to 3; every entry's own configuration
    // gets the same value and a settings save is requested.
    EXPECT_EQ(view->Settings().interval, 3);
    for (const auto& entry : view->Settings().watchlist) {
        EXPECT_EQ(entry.configuration.interval, 3) << entry.symbol;
    }
    EXPECT_TRUE(seen.settingsChanged);
}

TEST_F(MainWindowViewTest, TheStripViewShowsTheActiveSymbol) {
    ApplicationSettings settings = Accepted();
    Watch(settings, {"AAPL", "MSFT"});
    SelectTicker(settings, "AAPL");
    Start(std::move(settings));
    // The display is set to the strip's 1000 by 126 before switching.
    harness.SetDisplaySize(ImVec2(1000, 126));
    harness.RunFrame(draw);
    ASSERT_TRUE(harness.Click("Strip view", draw));
    EXPECT_EQ(view->Settings().viewMode, ViewMode::Strip);
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("AAPL"));
    EXPECT_FALSE(harness.HasText("MSFT"));
    EXPECT_TRUE(harness.Item("Add")->disabled);  // the field holds the active symbol
    EXPECT_FALSE(harness.Item("Remove")->disabled);
    EXPECT_TRUE(harness.Item("Full view"));
}

}  // namespace
