/*
 * Checks that settings files of every older format version, 1 to 25, load into the workspace their
 * content should migrate to, and that older files with one wrong line are refused without touching
 * the target. LegacyText writes a file of a given version line by line, gating each line on the
 * versions that carry it. ExpectedWorkspace builds the ApplicationSettings that file must produce
 * by applying the same version gates to the same known values. Both draw on Pattern, FirstTicker
 * and SecondTicker, so written and expected spoken fields and tickers come from one source. The
 * third test edits LegacyText output with Replace so each case is a valid file made wrong in one
 * spot.
 */
#include <gtest/gtest.h>

#include "app/SettingsTestSupport.h"

namespace {

// Files of older format versions, built line by line from the format's history, and the workspace
// each must load as.

struct LegacyFile {
    // Format version of the file to build; the first test runs every value from 1 to 25.
    std::uint32_t version = 25;
    bool formerDefaultColumns = false;  // the column order that versions before 4 used as default
    std::uint64_t selectedProfile = 3;  // profile 3 is in use, every other profile is not
};

// Count of spoken-field lines a file of this version carries: 15 below version 20, 16 for versions
// 20 to 23 and 17 from 24, so version 21 gives 16. The global field lines and each ticker's field
// lines both use this count.
std::size_t FieldLines(std::uint32_t version) {
    return version < 20 ? 15 : (version <= 23 ? 16 : 17);
}

// Both orders hold each of the 14 columns once. Reversed is written by default and FormerDefault
// when formerDefaultColumns is set; ExpectedWorkspace maps FormerDefault back to
// DefaultColumnOrder only in versions 2 and 3.
constexpr ColumnOrder Reversed{13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr ColumnOrder FormerDefault{0, 1, 2, 3, 5, 6, 4, 7, 9, 8, 10, 11, 12, 13};

// Fills the first lines slots with ids counting down, so with 15 lines slot 0 gets id 14 and slot
// 14 gets id 0. Speak is on for odd slots; with withShortAndVoiceOnly set, shortLabel is on every
// third slot and voiceOnly every fifth, both starting at slot 0. Slots past lines keep their
// DefaultSpokenFieldTable entries.
SpokenFieldTable Pattern(std::size_t lines, bool withShortAndVoiceOnly) {
    SpokenFieldTable table = DefaultSpokenFieldTable();
    for (std::size_t slot = 0; slot < lines; ++slot) {
        const auto id = static_cast<std::int64_t>(lines - 1 - slot);
        table[slot] = {id, SpokenFieldLabel(id), slot % 2 == 1, withShortAndVoiceOnly && slot % 3 == 0,
                       withShortAndVoiceOnly && slot % 5 == 0};
    }
    return table;
}

// Each column gets a leading space, so Reversed gives " 13 12 ... 0", ready to append to a
// keyword.
std::string Columns(const ColumnOrder& order) {
    std::string text;
    for (const std::int64_t column : order) {
        text += " " + std::to_string(column);
    }
    return text;
}

// Writes the first lines slots as groups of id and speak flag, adding shortLabel and voiceOnly
// when fourValues is set. profilefields lines always use four values, while field lines use two
// only in version 13.
std::string FieldGroups(const SpokenFieldTable& table, std::size_t lines, bool fourValues) {
    std::string text;
    for (std::size_t slot = 0; slot < lines; ++slot) {
        const SpeechFieldSetting& field = table[slot];
        text += " " + std::to_string(field.fieldId) + (field.speak ? " 1" : " 0");
        if (fourValues) {
            text += std::string(field.shortLabel ? " 1" : " 0") + (field.voiceOnly ? " 1" : " 0");
        }
    }
    return text;
}

// One field line per slot, FieldLines(version) of them; each slot is copied into slot 0 of a
// scratch table so FieldGroups formats just that entry. In version 13, slot 0 of Pattern(15,
// false) becomes "field 14 0".
std::string FieldLineText(const SpokenFieldTable& table, std::uint32_t version) {
    std::string text;
    const std::size_t lines = FieldLines(version);
    for (std::size_t slot = 0; slot < lines; ++slot) {
        SpokenFieldTable single{};
        single[0] = table[slot];
        text += "field" + FieldGroups(single, 1, version != 13) + "\n";
    }
    return text;
}

// The two tickers of profile 3 (and the matching templates of older files).
TickerConfiguration FirstTicker(std::uint32_t version) {
    TickerConfiguration configuration;
    configuration.interval = 3;
    configuration.readMode = ReadMode::Abbreviated;
    configuration.decimals = DecimalPrecision::TwoDecimals;
    configuration.speakSymbol = false;
    configuration.directionalPitch = true;
    configuration.spokenFields = Pattern(FieldLines(version), version != 13);
    // Template and ticker columns only exist from version 10, so earlier files must read back
    // DefaultColumnOrder.
    configuration.columnOrder = version >= 10 ? Reversed : DefaultColumnOrder();
    return configuration;
}

// spokenFields and columnOrder stay at the TickerConfiguration defaults, so its field and column
// lines are written from those defaults.
TickerConfiguration SecondTicker() {
    TickerConfiguration configuration;
    configuration.interval = 4;
    configuration.readMode = ReadMode::RawData;
    configuration.decimals = DecimalPrecision::OneDecimal;
    configuration.speakSymbol = true;
    configuration.directionalPitch = false;
    return configuration;
}

// Interval, read mode and decimals go out as integers, then speakSymbol and directionalPitch as 0
// or 1. discardedFlag inserts an extra 0 after the decimals, as template lines of versions up to 7
// carry.
std::string TickerScalars(const TickerConfiguration& configuration, bool discardedFlag) {
    return " " + std::to_string(configuration.interval) + " " +
           std::to_string(static_cast<int>(configuration.readMode)) + " " +
           std::to_string(static_cast<int>(configuration.decimals)) + (discardedFlag ? " 0" : "") +
           (configuration.speakSymbol ? " 1" : " 0") + (configuration.directionalPitch ? " 1" : " 0");
}

// Each line is written only for the versions its condition allows. For example, ibkrconnection
// appears in version 15 and from 17 but not in 16, and version 25 writes the acceptance line in
// place of riskdisclaimeraccepted.
std::string LegacyText(const LegacyFile& file) {
    const std::uint32_t v = file.version;
    const std::size_t lines = FieldLines(v);
    const ColumnOrder columns = file.formerDefaultColumns ? FormerDefault : Reversed;
    std::string text = "VantoraSettings " + std::to_string(v) + "\ntheme 1\n";
    if (v == 25) {
        text += "disclaimeracceptance 20261005 1 1\n";
    } else if (v >= 9) {
        text += "riskdisclaimeraccepted 1\n";
    }
    if (v >= 5) {
        text += "uiscalepercent 150\n";
    }
    if (v >= 11) {
        text += "loggingenabled 1\n";
    }
    if (v >= 12) {
        text += "brokerprovider 2\n";
    }
    if (v == 15 || v >= 17) {
        text += "ibkrconnection \"gw.local\" 4002 7\n";
    }
    if (v >= 6) {
        text += "quotepanelheight 300\npreferences 5 1 2";
        // Versions 6 and 7 write one more value after the first three than later versions do, and
        // from version 7 the line ends with one more value, which ExpectedWorkspace reads as Strip
        // view. Version 6 gives "5 1 2 1 0 0 0 1", version 7 gives "5 1 2 1 0 0 0 1 1" and version
        // 8 gives "5 1 2 0 0 0 1 1".
        text += v <= 7 ? " 1 0 0 0 1" : " 0 0 0 1";
        text += v >= 7 ? " 1\n" : "\n";
    }
    if (v >= 18) {
        text += "speechvoice \"voice-a\"\n";
    }
    if (v >= 7) {
        text += "windowplacement 10 20 800 600 0 30 40 1000 700 1\n";
    }
    if (v >= 6) {
        text += FieldLineText(Pattern(lines, v != 13), v);
    }
    text += "selectedprofile " + std::to_string(file.selectedProfile) + "\n";
    if (v >= 2) {
        text += "columnorder" + Columns(columns) + "\n";
    }
    // Writes all 12 profiles, but only index 3 is in use, whatever selectedProfile says. The
    // ticker lines below hard-code 3, so the used index and those lines must change together.
    for (int i = 0; i < 12; ++i) {
        const std::string index = " " + std::to_string(i);
        const bool used = i == 3;
        text += "profile" + index +
                (used ? " 1 1 1 1 5 6 700 500 0 5 6 900 650 0\n" : " 0 0 0 0 0 0 1480 900 0 0 0 1480 900 0\n");
        if (v >= 2) {
            text += "profilecolumns" + index + Columns(used ? columns : DefaultColumnOrder()) + "\n";
        }
        if (v >= 6) {
            text += "profilequoteheight" + index + (used ? " 400\n" : " 220\n");
        }
        if (v >= 19) {
            text += "profileinterval" + index + (used ? " 9\n" : " 1\n");
            if (v >= 21) {
                text += "profilespeech" + index + (used ? " 2 1 \"voice-b\"\n" : " 0 0 \"\"\n");
            }
            if (v == 25) {
                text += "profileaudio" + index + (used ? " 1 0\n" : " 1 1\n");
            }
            text += "profilefields" + index +
                    FieldGroups(used ? Pattern(lines, true) : DefaultSpokenFieldTable(), lines, true) + "\n";
        }
        if (v >= 23) {
            // From version 23 each unused profile gets an empty ticker list and skips the ticker
            // blocks. The used profile lists two tickers with the second active, each followed by
            // its field lines, its columns and an end line.
            if (!used) {
                text += "profiletickerlist" + index + " 0 0 \"\"\n";
                continue;
            }
            text += "profiletickerlist 3 1 2 \"MSFT\"\n";
            const TickerConfiguration tickers[] = {FirstTicker(v), SecondTicker()};
            const char* symbols[] = {"AAPL", "MSFT"};
            for (int j = 0; j < 2; ++j) {
                const std::string position = " " + std::to_string(j);
                text +=
                    "profileticker 3" + position + " \"" + symbols[j] + "\"" + TickerScalars(tickers[j], false) + "\n";
                text += FieldLineText(tickers[j].spokenFields, v);
                text += "profiletickercolumns 3" + position + Columns(tickers[j].columnOrder) + "\n";
                text += "endprofileticker 3" + position + "\n";
            }
        }
    }
    // Only version 22 has a watchlist; the second symbol is written without quotes, so the loader
    // must accept both forms.
    if (v == 22) {
        text +=
            "watchlistcount 2\nwatchlistsymbol 0 \"AAPL\"\nwatchlistsymbol 1 MSFT\nactivewatchlistsymbol \"MSFT\"\n";
    }
    // Versions up to 22 store templates, but ExpectedWorkspace shows them used only in version 22.
    // There, the template whose symbol is in the watchlist supplies that ticker, and ZZZ, outside
    // the watchlist, leaves no trace.
    if (v <= 22) {
        text += "templatecount 2\n";
        const std::pair<const char*, TickerConfiguration> templates[] = {{"MSFT", SecondTicker()},
                                                                         {"ZZZ", FirstTicker(v)}};
        for (const auto& [symbol, configuration] : templates) {
            text += std::string("template \"") + symbol + "\"" + TickerScalars(configuration, v <= 7) + "\n";
            text += FieldLineText(configuration.spokenFields, v);
            if (v >= 10) {
                text += "templatecolumns" + Columns(configuration.columnOrder) + "\n";
            }
            text += "endtemplate\n";
        }
    }
    return text + "end\n";
}

// Builds the workspace a LegacyFile must load as, setting only what its version carries and
// leaving every other field at its default. The riskdisclaimeraccepted line of versions 9 to 24
// leaves the consent fields and acceptedDisclosureVersion at their defaults; only the version 25
// acceptance line sets them.
ApplicationSettings ExpectedWorkspace(const LegacyFile& file) {
    const std::uint32_t v = file.version;
    ApplicationSettings e;
    e.theme = ColorTheme::Light;
    if (v == 25) {
        e.consentFlag1 = e.consentFlag2 = true;
        e.acceptedDisclosureVersion = CurrentDisclosureVersion;
    }
    if (v >= 5) {
        e.uiScalePercent = 150;
    }
    e.loggingEnabled = v >= 11;
    if (v >= 12) {
        e.brokerProvider = BrokerProvider::InteractiveBrokers;
    }
    if (v == 15 || v >= 17) {
        e.ibkrConnection = {"gw.local", 4002, 7};
    }
    if (v >= 6) {
        e.quotePanelHeight = 300;
        e.interval = 5;
        e.readMode = ReadMode::Abbreviated;
        e.decimals = DecimalPrecision::OneDecimal;
        e.speakSymbol = e.directionalPitch = e.audioOn = false;
        e.alwaysOnTop = true;
        e.viewMode = v >= 7 ? ViewMode::Strip : ViewMode::Full;
        e.spokenFields = Pattern(FieldLines(v), v != 13);
    }
    if (v >= 18) {
        e.voiceId = "voice-a";
    }
    if (v >= 7) {
        e.currentBounds = {10, 20, 800, 600, false};
        e.fullViewBounds = {30, 40, 1000, 700, true};
        e.placementLoaded = true;
    }
    e.selectedProfile = file.selectedProfile;
    const ColumnOrder written = file.formerDefaultColumns ? FormerDefault : Reversed;
    // Files before version 2 hold no column line, and in versions 2 and 3 the former default order
    // counts as the default. So {3, true} expects DefaultColumnOrder while {4, true} keeps
    // FormerDefault.
    const ColumnOrder columns =
        v < 2 ? DefaultColumnOrder() : (v < 4 && written == FormerDefault ? DefaultColumnOrder() : written);
    e.columnOrder = columns;

    for (std::size_t i = 0; i < 12; ++i) {
        WorkspaceProfile& p = e.profiles[i];
        const bool used = i == 3;
        if (used) {
            p.inUse = true;
            p.theme = ColorTheme::Light;
            p.viewMode = ViewMode::Strip;
            p.alwaysOnTop = true;
            p.currentBounds = {5, 6, 700, 500, false};
            p.fullViewBounds = {5, 6, 900, 650, false};
            p.columnOrder = columns;
            // Before version 6 there is no profilequoteheight line, and the used profile expects
            // 220.
            p.quotePanelHeight = v >= 6 ? 400 : 220;
        }
        // Before version 19 every profile inherits the global interval. From 19 the used profile
        // reads 9 from its profileinterval line and unused ones expect 1, so version 20 gives 9
        // for profile 3 and 1 for profile 0.
        p.interval = used && v >= 19 ? 9 : (v < 19 ? e.interval : 1);
        p.spokenFields = v < 19 ? e.spokenFields : (used ? Pattern(FieldLines(v), true) : DefaultSpokenFieldTable());
        // Before version 21, read mode, decimals and voice come from the globals. From 21 the used
        // profile's profilespeech line "2 1 voice-b" gives RawData, TwoDecimals and voice-b.
        if (v < 21) {
            p.readMode = e.readMode;
            p.decimals = e.decimals;
            p.voiceId = e.voiceId;
        } else if (used) {
            p.readMode = ReadMode::RawData;
            p.decimals = DecimalPrecision::TwoDecimals;
            p.voiceId = "voice-b";
        }
        if (v < 25) {
            p.speakSymbol = e.speakSymbol;
            p.directionalPitch = e.directionalPitch;
        }
        if (used && v >= 23) {
            // Version 25 stores the flags; 23 and 24 take them from the active ticker.
            p.speakSymbol = true;
            p.directionalPitch = false;
            p.withTickers = true;
            p.tickers = {{"AAPL", FirstTicker(v)}, {"MSFT", SecondTicker()}};
            p.activeSymbol = "MSFT";
        }
    }
    // Version 22 moves the watchlist into the selected profile; an unused profile is first filled
    // from the globals. The first symbol has no template and takes the global ticker settings,
    // while the second takes the template with its symbol.
    if (v == 22) {
        WorkspaceProfile& p = e.profiles[file.selectedProfile];
        if (!p.inUse) {
            p.inUse = true;
            p.theme = e.theme;
            p.viewMode = e.viewMode;
            p.alwaysOnTop = e.alwaysOnTop;
            p.currentBounds = e.currentBounds;
            p.fullViewBounds = e.fullViewBounds;
            p.columnOrder = e.columnOrder;
            p.quotePanelHeight = e.quotePanelHeight;
            p.interval = e.interval;
            p.readMode = e.readMode;
            p.decimals = e.decimals;
            p.speakSymbol = e.speakSymbol;
            p.directionalPitch = e.directionalPitch;
            p.voiceId = e.voiceId;
            p.spokenFields = e.spokenFields;
        }
        TickerConfiguration fromGlobals;
        fromGlobals.interval = e.interval;
        fromGlobals.readMode = e.readMode;
        fromGlobals.decimals = e.decimals;
        fromGlobals.speakSymbol = e.speakSymbol;
        fromGlobals.directionalPitch = e.directionalPitch;
        fromGlobals.spokenFields = e.spokenFields;
        fromGlobals.columnOrder = e.columnOrder;
        p.withTickers = true;
        p.tickers = {{"AAPL", fromGlobals}, {"MSFT", SecondTicker()}};
        p.activeSymbol = "MSFT";
    }
    return e;
}

// Runs every version with profile 3 selected, then the former default columns at versions 1, 3 and
// 4. It ends with versions 22 and 21 with unused profile 0 selected, which shows that only the
// version 22 watchlist brings a profile into use.
TEST(SettingsMigration, EveryOlderVersionLoadsAsTheMigratedWorkspace) {
    std::vector<LegacyFile> files;
    for (std::uint32_t version = 1; version <= 25; ++version) {
        files.push_back({version, false, 3});
    }
    files.push_back({1, true, 3});
    files.push_back({3, true, 3});
    files.push_back({4, true, 3});
    files.push_back({22, false, 0});  // the watchlist goes into a profile that was not in use
    files.push_back({21, false, 0});

    for (const LegacyFile& file : files) {
        const std::string text = LegacyText(file);
        ApplicationSettings read;
        ASSERT_EQ(ParseSettingsText(text, read), SettingsLoaded)
            << "version " << file.version << " former columns " << file.formerDefaultColumns << "\n"
            << text;
        const ApplicationSettings expected = ExpectedWorkspace(file);
        ExpectStoredEqual(read, expected);
        EXPECT_EQ(read.placementLoaded, expected.placementLoaded);
        // Nothing stays in the watchlist after loading; version 22 symbols end up as profile
        // tickers.
        EXPECT_TRUE(read.watchlist.empty());
        EXPECT_TRUE(CanStoreSettings(read));
        // HasFailure covers the whole test, so the first failing file stops the loop with its
        // version, column flag and selected profile named.
        if (::testing::Test::HasFailure()) {
            FAIL() << "version " << file.version << " former columns " << file.formerDefaultColumns << " selected "
                   << file.selectedProfile;
        }
    }
}

TEST(SettingsMigration, OlderVersionsKeepFieldsTheyDoNotCarry) {
    // Fields an old file lacks keep the values passed in, except the ones reset by the format.
    ApplicationSettings read;
    // Version 5 has no line for interval or bounds, so those values must survive. voiceId,
    // ibkrConnection and the logging state are reset although the file lacks them too.
    read.interval = 42;
    read.currentBounds = {1, 2, 3, 4, true};
    read.voiceId = "earlier";
    read.ibkrConnection = {"kept.host", 5000, 1};
    read.loggingActive = true;
    read.loggingStatusText = "running";
    ASSERT_EQ(ParseSettingsText(LegacyText({5, false, 3}), read), SettingsLoaded);
    EXPECT_EQ(read.interval, 42);
    EXPECT_EQ(read.currentBounds, (WindowBounds{1, 2, 3, 4, true}));
    // There is no windowplacement line before version 7, so placement is not marked loaded.
    EXPECT_FALSE(read.placementLoaded);
    EXPECT_TRUE(read.voiceId.empty());
    EXPECT_EQ(read.ibkrConnection, vantora::broker::IbkrConnectionSettings{});
    EXPECT_FALSE(read.loggingActive);
    EXPECT_TRUE(read.loggingStatusText.empty());
    // Profiles before version 19 copy the global interval, which kept 42.
    EXPECT_EQ(read.profiles[0].interval, 42);
}

// A refused file must leave the settings equal to a default-constructed ApplicationSettings, so
// nothing is applied in part.
TEST(SettingsMigration, LinesOfTheWrongVersionAreRefused) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::string v16 = LegacyText({16, false, 3});
    const std::string v22 = LegacyText({22, false, 3});
    // Version 16 is the only version between 15 and 17 without ibkrconnection. In the version 19
    // case, Pattern gives slot 0 the highest id, so the first field line holds 14 and changing it
    // to 15 names an id past that version's 15 lines.
    const Case cases[] = {
        {"ibkrconnection in version 16",
         Replace(v16, "quotepanelheight", "ibkrconnection \"gw.local\" 4002 7\nquotepanelheight")},
        {"two-value field lines in version 14",
         Replace(LegacyText({13, false, 3}), "VantoraSettings 13", "VantoraSettings 14")},
        {"four-value field lines in version 13",
         Replace(LegacyText({14, false, 3}), "VantoraSettings 14", "VantoraSettings 13")},
        {"field id beyond 15 lines in version 19", Replace(LegacyText({19, false, 3}), "field 14 ", "field 15 ")},
        {"acceptance line of version 25 in version 24",
         Replace(LegacyText({24, false, 3}), "riskdisclaimeraccepted 1", "disclaimeracceptance 20261005 1 1")},
        {"risk flag 2", Replace(LegacyText({20, false, 3}), "riskdisclaimeraccepted 1", "riskdisclaimeraccepted 2")},
        {"view mode in version 6 preferences",
         Replace(LegacyText({6, false, 3}), "preferences 5 1 2 1 0 0 0 1", "preferences 5 1 2 1 0 0 0 1 1")},
        {"watchlist position out of order", Replace(v22, "watchlistsymbol 1 MSFT", "watchlistsymbol 2 MSFT")},
        {"watchlist symbol twice", Replace(v22, "watchlistsymbol 1 MSFT", "watchlistsymbol 1 AAPL")},
        {"active symbol outside the watchlist",
         Replace(v22, "activewatchlistsymbol \"MSFT\"", "activewatchlistsymbol IBM")},
        {"empty watchlist with an active symbol",
         Replace(Replace(Replace(v22, "watchlistcount 2", "watchlistcount 0"), "watchlistsymbol 0 \"AAPL\"\n", ""),
                 "watchlistsymbol 1 MSFT\n", "")},
        {"template symbol twice", Replace(v22, "template \"ZZZ\"", "template \"MSFT\"")},
        {"too many templates", Replace(v22, "templatecount 2", "templatecount 4097")},
        {"watchlist in version 21", Replace(LegacyText({21, false, 3}), "templatecount",
                                            "watchlistcount 0\nactivewatchlistsymbol \"\"\ntemplatecount")},
        {"templates in version 23", Replace(LegacyText({23, false, 3}), "\nend\n", "\ntemplatecount 0\nend\n")},
    };
    for (const Case& c : cases) {
        ApplicationSettings settings;
        EXPECT_EQ(ParseSettingsText(c.text, settings), SettingsFileInvalid) << c.name;
        ExpectStoredEqual(settings, ApplicationSettings{});
    }
}

}  // namespace
