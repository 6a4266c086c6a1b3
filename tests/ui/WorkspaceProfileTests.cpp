/*
 * Covers workspace profiles through the panel fixture: slots are stored and loaded from the
 * settings panel or from the function-key handlers, with or without tickers. A profile with
 * tickers replaces the watchlist and the active symbol, while a layout without tickers keeps the
 * watchlist and writes its preferences into each entry. Loads are checked both in the settings and
 * in the requests the view raises for the symbol list, window geometry and always-on-top. Hotkey
 * stores and loads do nothing until consentFlag2 is set, and a profile whose active symbol is not
 * among its tickers is refused whole.
 */
#include "PanelTestFixture.h"
#include "ui/WorkspaceProfiles.h"

namespace {

using WorkspaceProfileTest = PanelTest;

// A workspace whose every stored preference differs from the defaults.
ApplicationSettings Customised() {
    // Starts from the accepted state so the hotkeys act; the two swaps make the field table and
    // the column order differ from their defaults, and MSFT is selected so the active symbol is
    // not the last one added.
    ApplicationSettings settings = PanelTest::Accepted();
    settings.interval = 7;
    settings.readMode = ReadMode::Abbreviated;
    settings.decimals = DecimalPrecision::TwoDecimals;
    settings.speakSymbol = false;
    settings.directionalPitch = false;
    settings.alwaysOnTop = true;
    settings.quotePanelHeight = 300;
    settings.voiceId = "espeak-ng:en-us";
    settings.spokenFields[3].speak = true;
    std::swap(settings.spokenFields[0], settings.spokenFields[1]);
    std::swap(settings.columnOrder[2], settings.columnOrder[5]);
    settings.currentBounds = settings.fullViewBounds = WindowBounds{100, 80, 1300, 1000, false};
    PanelTest::Watch(settings, {"AAPL", "MSFT", "TSLA"});
    SelectTicker(settings, "MSFT");
    return settings;
}

TEST_F(WorkspaceProfileTest, AProfileStoredWithTickersRestoresWatchlistPreferencesAndPlacement) {
    Start(Customised(), {{"espeak-ng:en-us", "English"}});
    const ApplicationSettings stored = Settings();
    OpenSettings();
    // The F3 entry is slot index 2, which starts empty, so Load is disabled until something is
    // stored.
    Choose("##workspace profile", "F3");
    EXPECT_TRUE(harness.HasText("Empty"));
    EXPECT_TRUE(Disabled("Load"));
    EXPECT_TRUE(harness.HasText("F3 loads  |  Shift+F3 saves"));
    // Storing with tickers copies the current three tickers and preferences into slot 2, selects
    // that slot and raises a settings change.
    ASSERT_TRUE(harness.Click("With tickers", draw));
    harness.RunFrame(draw);
    EXPECT_TRUE(harness.HasText("Saved (3 tickers)"));
    EXPECT_EQ(Settings().selectedProfile, 2u);
    EXPECT_TRUE(Requests().settingsChanged);

    // Everything changes afterwards: the watchlist, the preferences and the window.
    ApplicationSettings& settings = Settings();
    settings.watchlist.clear();
    settings.activeSymbol.clear();
    settings.interval = 1;
    settings.readMode = ReadMode::RawData;
    settings.decimals = DecimalPrecision::Full;
    settings.speakSymbol = settings.directionalPitch = true;
    settings.alwaysOnTop = false;
    settings.quotePanelHeight = 200;
    settings.voiceId.clear();
    settings.spokenFields = DefaultSpokenFieldTable();
    settings.columnOrder = DefaultColumnOrder();
    // The captured rectangle is what the fixture reports as the current window; it differs from
    // the stored bounds, so the geometry request below has to come from the profile.
    captured = WindowBounds{5, 6, 1400, 1050, false};

    ASSERT_TRUE(harness.Click("Load", draw));
    const UiCommands requests = Requests();
    // Loading raises requests for the three symbols in order, for the stored bounds and for
    // always-on-top, besides restoring the settings themselves.
    ASSERT_TRUE(requests.symbols);
    EXPECT_EQ(*requests.symbols, (std::vector<std::string>{"AAPL", "MSFT", "TSLA"}));
    ASSERT_TRUE(requests.applyGeometry);
    EXPECT_EQ(requests.geometry, stored.currentBounds);
    EXPECT_EQ(requests.alwaysOnTop, std::optional<bool>(true));
    const ApplicationSettings& loaded = Settings();
    EXPECT_EQ(loaded.activeSymbol, "MSFT");
    EXPECT_EQ(TickerInputText(loaded), "MSFT");
    EXPECT_EQ(loaded.viewMode, ViewMode::Full);
    EXPECT_EQ(loaded.currentBounds, stored.currentBounds);
    EXPECT_EQ(loaded.interval, 7);
    EXPECT_EQ(loaded.readMode, ReadMode::Abbreviated);
    EXPECT_EQ(loaded.decimals, DecimalPrecision::TwoDecimals);
    EXPECT_FALSE(loaded.speakSymbol);
    EXPECT_FALSE(loaded.directionalPitch);
    EXPECT_TRUE(loaded.alwaysOnTop);
    EXPECT_EQ(loaded.quotePanelHeight, 300);
    EXPECT_EQ(loaded.voiceId, "espeak-ng:en-us");
    EXPECT_EQ(loaded.spokenFields, stored.spokenFields);
    EXPECT_EQ(loaded.columnOrder, stored.columnOrder);
    ASSERT_EQ(loaded.watchlist.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.watchlist[i].symbol, stored.watchlist[i].symbol);
        EXPECT_EQ(loaded.watchlist[i].configuration, stored.watchlist[i].configuration);
        // Each loaded entry keeps its saved configuration but gets a fresh quote with a matching
        // symbol and no value present, so no earlier price survives the load.
        EXPECT_EQ(loaded.watchlist[i].quote.symbol, loaded.watchlist[i].symbol);
        for (const auto& value : loaded.watchlist[i].quote.values) {
            EXPECT_FALSE(value.present);
        }
    }
}

TEST_F(WorkspaceProfileTest, FunctionKeysLoadAndStoreOnlyOnceTheDisclosuresAreAccepted) {
    ApplicationSettings settings = Customised();
    // With the second consent flag off, both hotkeys must do nothing: slot 2 stays unused, loading
    // slot 4 with panel height 400 leaves 300, and no settings change is raised.
    settings.consentFlag2 = false;
    Start(std::move(settings));
    OnStoreProfileHotkey(*view, 2, captured);
    EXPECT_FALSE(Settings().profiles[2].inUse);
    Settings().profiles[4].inUse = true;
    Settings().profiles[4].quotePanelHeight = 400;
    OnLoadProfileHotkey(*view, 4, captured);
    EXPECT_EQ(Settings().quotePanelHeight, 300);
    harness.RunFrame(draw);
    EXPECT_FALSE(Requests().settingsChanged);

    Settings().consentFlag2 = true;
    // Shift+F3 stores a layout without tickers and takes its bounds from the captured rectangle
    // passed in.
    OnStoreProfileHotkey(*view, 2, captured);  // Shift+F3
    const WorkspaceProfile& profile = Settings().profiles[2];
    EXPECT_TRUE(profile.inUse);
    EXPECT_FALSE(profile.withTickers);
    EXPECT_TRUE(profile.tickers.empty());
    EXPECT_EQ(profile.currentBounds, captured);
    Settings().quotePanelHeight = 250;
    Settings().readMode = ReadMode::RawData;
    // The bounds passed here differ from those stored, yet the geometry request below must carry
    // the profile's bounds.
    OnLoadProfileHotkey(*view, 2, WindowBounds{1, 2, 1300, 1000, false});  // F3
    EXPECT_EQ(Settings().quotePanelHeight, 300);
    EXPECT_EQ(Settings().readMode, ReadMode::Abbreviated);
    // A layout without tickers keeps the watchlist and writes its preferences into every entry.
    ASSERT_EQ(Settings().watchlist.size(), 3u);
    for (const auto& entry : Settings().watchlist) {
        EXPECT_EQ(entry.configuration.readMode, ReadMode::Abbreviated) << entry.symbol;
    }
    harness.RunFrame(draw);
    const UiCommands requests = Requests();
    // No symbols request is raised, because a layout keeps the watchlist.
    EXPECT_FALSE(requests.symbols);
    EXPECT_TRUE(requests.settingsChanged);
    EXPECT_EQ(requests.geometry, profile.currentBounds);
}

// A field being edited keeps its own text and writes it back every frame: a profile load ends the edit
// of each field whose value it replaces, and leaves the others to the user.
TEST_F(WorkspaceProfileTest, AProfileLoadEndsTheEditOfTheFieldsItReplaces) {
    struct Case {
        const char* name;
        const char* field;
        const char* typed;
        bool withTickers;
        std::int32_t interval;
        std::vector<std::string> watchlist;
    };
    // Each case types into a field, loads slot 2 with F3, draws two frames and then presses Enter,
    // which would commit any edit still open. Every profile replaces the interval, so the typed 2
    // is dropped and 5 reaches each entry; only a profile with tickers replaces the symbol field,
    // so GE is dropped there but is added after a layout load.
    const Case cases[] = {
        {"the interval", "interval", "2", true, 5, {"IBM"}},
        {"the interval of a layout", "interval", "2", false, 5, {"AAPL", "MSFT", "TSLA"}},
        {"the symbol", "##symbol", "GE", true, 5, {"IBM"}},
        // A layout holds no tickers: the symbol typed is still there to be added.
        {"the symbol beside a layout", "##symbol", "GE", false, 5, {"AAPL", "MSFT", "TSLA", "GE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationSettings settings = Customised();
        WorkspaceProfile& profile = settings.profiles[2];
        profile.inUse = true;
        profile.interval = 5;
        profile.withTickers = c.withTickers;
        if (c.withTickers) {
            profile.tickers = {ProfileTicker{"IBM", {}}};
            profile.activeSymbol = "IBM";
        }
        // Start runs once per case with fresh settings, so no state carries over from the previous
        // case.
        Start(std::move(settings));
        ASSERT_TRUE(harness.Type(c.field, c.typed, draw));
        OnLoadProfileHotkey(*view, 2, captured);  // F3
        harness.RunFrames(2, draw);
        harness.PressKey(imgui_compat::Key::Enter, draw);
        EXPECT_EQ(Settings().interval, c.interval);
        EXPECT_EQ(WatchlistSymbols(Settings()), c.watchlist);
        for (const auto& entry : Settings().watchlist) {
            EXPECT_EQ(entry.configuration.interval, c.interval) << entry.symbol;
        }
    }
}

TEST_F(WorkspaceProfileTest, TheStripViewStaysWhereItIsAndAStripProfileOpensTheStrip) {
    Start(Customised());
    ASSERT_TRUE(harness.Click("Strip view", draw));
    EXPECT_EQ(Settings().viewMode, ViewMode::Strip);
    const WindowBounds full = Settings().fullViewBounds;
    // Only the position of the captured rectangle changes; the stored current bounds take that
    // position with the strip's size, giving 300, 40, 1300, 126, while the full-view bounds stay
    // those recorded before the switch.
    captured.x = 300;
    captured.y = 40;
    OnStoreProfileHotkey(*view, 0, captured);
    EXPECT_EQ(Settings().profiles[0].currentBounds, (WindowBounds{300, 40, 1300, 126, false}));
    EXPECT_EQ(Settings().profiles[0].fullViewBounds, full);

    // Loaded in the strip view, a full-view profile keeps the strip at the captured place.
    Settings().profiles[1].inUse = true;
    // Slot 1 is only marked in use; loading it in the strip takes the position 50, 60 from the
    // captured rectangle, while the width comes out as 1000 rather than the captured 800 and the
    // height stays 126.
    OnLoadProfileHotkey(*view, 1, WindowBounds{50, 60, 800, 126, false});
    EXPECT_EQ(Settings().viewMode, ViewMode::Strip);
    EXPECT_EQ(Settings().currentBounds, (WindowBounds{50, 60, 1000, 126, false}));

    // From the full view, the strip profile brings its strip back.
    ASSERT_TRUE(harness.Click("Full view", draw));
    ASSERT_EQ(Settings().viewMode, ViewMode::Full);
    // Slot 0 was stored in the strip, so loading it from the full view switches back to the strip
    // at its saved place and keeps the full-view bounds recorded before.
    OnLoadProfileHotkey(*view, 0, captured);
    EXPECT_EQ(Settings().viewMode, ViewMode::Strip);
    EXPECT_EQ(Settings().currentBounds, (WindowBounds{300, 40, 1300, 126, false}));
    EXPECT_EQ(Settings().fullViewBounds, full);
}

TEST_F(WorkspaceProfileTest, AnInconsistentProfileChangesNoTickers) {
    ApplicationSettings settings = Customised();
    WorkspaceProfile profile;
    profile.inUse = profile.withTickers = true;
    profile.tickers = {ProfileTicker{"IBM", {}}, ProfileTicker{"GE", {}}};
    profile.activeSymbol = "F";  // not among its tickers
    // The active symbol F is not among IBM and GE, so the load is refused and the three tickers
    // and MSFT stay.
    EXPECT_FALSE(LoadProfile(profile, settings));
    ASSERT_EQ(settings.watchlist.size(), 3u);
    EXPECT_EQ(settings.activeSymbol, "MSFT");
    // Tickers without the withTickers flag are also refused; only the consistent combination
    // loads, replacing the list in profile order with IBM active.
    profile.withTickers = false;
    profile.activeSymbol = "IBM";
    EXPECT_FALSE(LoadProfile(profile, settings));  // a layout only
    profile.withTickers = true;
    ASSERT_TRUE(LoadProfile(profile, settings));
    EXPECT_EQ(WatchlistSymbols(settings), (std::vector<std::string>{"IBM", "GE"}));
    EXPECT_EQ(settings.activeSymbol, "IBM");
}

TEST_F(WorkspaceProfileTest, ClearingEmptiesOnlyAUsedSlot) {
    ApplicationSettings settings = Accepted();
    // Clearing fails for slot 0, which is unused, and for index 12.
    EXPECT_FALSE(ClearProfile(settings, 0));
    EXPECT_FALSE(ClearProfile(settings, 12));
    settings.profiles[5].inUse = true;
    settings.profiles[5].withTickers = true;
    settings.profiles[5].tickers = {ProfileTicker{"AAPL", {}}};
    Start(std::move(settings));
    OpenSettings();
    // The F6 entry is slot index 5.
    Choose("##workspace profile", "F6");
    EXPECT_TRUE(harness.HasText("Saved (1 ticker)"));
    ASSERT_TRUE(harness.Click("Clear", draw));
    harness.RunFrame(draw);
    // Clearing resets the whole slot to a default WorkspaceProfile, not only its inUse flag, after
    // which the Clear button is disabled.
    EXPECT_EQ(Settings().profiles[5], WorkspaceProfile{});
    EXPECT_TRUE(harness.HasText("Empty"));
    EXPECT_TRUE(Disabled("Clear"));
    EXPECT_TRUE(Requests().settingsChanged);
}

}  // namespace
