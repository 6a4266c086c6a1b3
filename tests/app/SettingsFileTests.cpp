/*
 * Tests the settings text format and its save and load through FakeSettingsFileSystem. Defaults
 * and generated workspaces must round-trip. A table of damaged values must be refused by
 * CanStoreSettings and SaveSettings before any file or folder is touched. A table of damaged texts
 * must be refused by LoadSettings without changing the settings passed in. Further cases cover
 * lenient forms the parser accepts, missing or unreadable files, an unknown configuration folder,
 * and failing save steps, which must leave the old file intact.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/FakeSettingsFileSystem.h"
#include "app/SettingsTestSupport.h"

namespace {

using Step = FakeSettingsFileSystem::Step;

// A header line followed by arbitrary content; it is only compared afterwards to show the old file
// survived unchanged.
const std::string OldContent = "VantoraSettings 25\nprevious content\n";

// A workspace with tickers, quotes and escapes in its strings, used as the base of damaged files.
ApplicationSettings SampleWorkspace() {
    // Profile 3 holds two tickers with the second one active and given its own interval, so ticker
    // order and per-ticker configuration appear in the text. The voice mixes quotes and
    // backslashes to exercise escaping.
    ApplicationSettings settings;
    settings.theme = ColorTheme::Light;
    settings.voiceId = "voice \"one\" \\ two";
    settings.ibkrConnection = {"gateway.local", 4002, 12};
    settings.selectedProfile = 3;
    WorkspaceProfile& profile = settings.profiles[3];
    profile.inUse = true;
    profile.withTickers = true;
    profile.tickers = {{"AAPL", {}}, {"BRK.B", {}}};
    profile.tickers[1].configuration.interval = 30;
    profile.activeSymbol = "BRK.B";
    return settings;
}

TEST(SettingsFile, FreshDefaultsReadBackAndWriteTheSameBytes) {
    const ApplicationSettings defaults;
    ASSERT_TRUE(CanStoreSettings(defaults));
    const std::string text = SettingsText(defaults);
    // The text must start with the header, theme and disclaimer lines in this order, end with an
    // end line, and contain no carriage returns.
    EXPECT_EQ(text.rfind("VantoraSettings 25\ntheme 0\ndisclaimeracceptance 0 0 0\n", 0), 0U);
    EXPECT_NE(text.find("\nibkrconnection \"127.0.0.1\" 0 0\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "\nend\n");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    int fieldLines = 0;
    int profileLines = 0;
    while (std::getline(lines, line)) {
        // Default field lines each end in three zeros. Profile lines must appear numbered from 0
        // upwards in order, each followed by 0.
        if (line.rfind("field ", 0) == 0) {
            ++fieldLines;
            EXPECT_EQ(line.substr(line.size() - 6), " 0 0 0") << line;
        } else if (line.rfind("profile ", 0) == 0) {
            EXPECT_EQ(line.rfind("profile " + std::to_string(profileLines) + " 0 ", 0), 0U) << line;
            ++profileLines;
        }
    }
    // The defaults write 17 field lines and 12 profile lines.
    EXPECT_EQ(fieldLines, 17);
    EXPECT_EQ(profileLines, 12);

    ApplicationSettings read;
    // Starting from a non-default theme shows that parsing sets the theme instead of leaving a
    // value that matches by chance.
    read.theme = ColorTheme::Light;
    ASSERT_EQ(ParseSettingsText(text, read), SettingsLoaded);
    ExpectStoredEqual(read, defaults);
    EXPECT_TRUE(read.placementLoaded);
    // Writing the parsed settings again must give identical bytes.
    EXPECT_EQ(SettingsText(read), text);
}

TEST(SettingsFile, GeneratedWorkspacesSurviveASaveAndLoad) {
    // A fixed seed makes any failing round repeatable.
    WorkspaceGenerator generator(20261005);
    for (int round = 0; round < 300; ++round) {
        const ApplicationSettings written = generator.Next();
        ASSERT_TRUE(CanStoreSettings(written)) << round;
        FakeSettingsFileSystem files;
        ASSERT_TRUE(SaveSettings(written, files)) << round;
        ASSERT_EQ(files.files.count(TestSettingsPath), 1U);
        // A successful save leaves only the settings file, with no side file.
        EXPECT_EQ(files.files.size(), 1U) << "no side file stays behind";

        ApplicationSettings read;
        // The target starts with a watchlist entry, an active symbol and logging on. The load must
        // clear all three, since none of them is stored.
        read.watchlist.push_back({});
        read.activeSymbol = "OLD";
        read.loggingActive = true;
        ASSERT_EQ(LoadSettings(read, files), SettingsLoaded) << round << "\n" << files.files[TestSettingsPath];
        ExpectStoredEqual(read, written);
        EXPECT_TRUE(read.watchlist.empty());
        EXPECT_TRUE(read.activeSymbol.empty());
        EXPECT_FALSE(read.loggingActive);
        EXPECT_TRUE(read.placementLoaded);
        // Stops at the first round with a failure and names it, instead of running on through the
        // remaining rounds.
        if (::testing::Test::HasFailure()) {
            FAIL() << "round " << round;
        }
    }
}

// A named change to a valid workspace that puts a stored value out of range.
struct Damage {
    const char* name;
    std::function<void(ApplicationSettings&)> apply;
};

const std::vector<Damage>& Damages() {
    // Built once. "profile 9 active without use" gives an active symbol to a profile not in use,
    // and "watchlist without entries" sets an active symbol while the watchlist is empty.
    static const std::vector<Damage> damages = {
        {"theme 2", [](auto& s) { s.theme = static_cast<ColorTheme>(2); }},
        {"view mode -1", [](auto& s) { s.viewMode = static_cast<ViewMode>(-1); }},
        {"ui scale 132", [](auto& s) { s.uiScalePercent = 132; }},
        {"provider 3", [](auto& s) { s.brokerProvider = static_cast<BrokerProvider>(3); }},
        {"host with a blank", [](auto& s) { s.ibkrConnection.host = "a b"; }},
        {"port 70000", [](auto& s) { s.ibkrConnection.port = 70000; }},
        {"client id -1", [](auto& s) { s.ibkrConnection.clientId = -1; }},
        {"quote height 521", [](auto& s) { s.quotePanelHeight = 521; }},
        {"interval 0", [](auto& s) { s.interval = 0; }},
        {"read mode 3", [](auto& s) { s.readMode = static_cast<ReadMode>(3); }},
        {"decimals 3", [](auto& s) { s.decimals = static_cast<DecimalPrecision>(3); }},
        {"voice with a tab", [](auto& s) { s.voiceId = "a\tb"; }},
        {"width 0", [](auto& s) { s.currentBounds.width = 0; }},
        {"full-view height -5", [](auto& s) { s.fullViewBounds.height = -5; }},
        {"field id twice", [](auto& s) { s.spokenFields[1].fieldId = 0; }},
        {"column twice", [](auto& s) { s.columnOrder[13] = 0; }},
        {"selected profile 12", [](auto& s) { s.selectedProfile = 12; }},
        {"profile 7 voice", [](auto& s) { s.profiles[7].voiceId = "\xC3"; }},
        {"profile 2 theme", [](auto& s) { s.profiles[2].theme = static_cast<ColorTheme>(2); }},
        {"profile 4 view mode", [](auto& s) { s.profiles[4].viewMode = static_cast<ViewMode>(5); }},
        {"profile 5 width", [](auto& s) { s.profiles[5].currentBounds.width = 0; }},
        {"profile 6 columns", [](auto& s) { s.profiles[6].columnOrder[0] = 1; }},
        {"profile 8 fields", [](auto& s) { s.profiles[8].spokenFields[16].fieldId = 17; }},
        {"profile 9 active without use", [](auto& s) { s.profiles[9].activeSymbol = "AAPL"; }},
        {"profile 11 quote height", [](auto& s) { s.profiles[11].quotePanelHeight = 100; }},
        {"profile 1 interval", [](auto& s) { s.profiles[1].interval = 901; }},
        {"profile 0 read mode", [](auto& s) { s.profiles[0].readMode = static_cast<ReadMode>(5); }},
        {"profile 3 ticker interval", [](auto& s) { s.profiles[3].tickers[0].configuration.interval = 0; }},
        {"profile 3 long symbol",
         [](auto& s) { s.profiles[3].activeSymbol = s.profiles[3].tickers[1].symbol = std::string(16, 'X'); }},
        {"watchlist without entries", [](auto& s) { s.activeSymbol = "AAPL"; }},
    };
    return damages;
}

TEST(SettingsFile, UnstorableValuesAreRefusedBeforeAnythingIsTouched) {
    // Each damage is applied to a fresh sample workspace, with an old file already in place.
    for (const Damage& damage : Damages()) {
        ApplicationSettings settings = SampleWorkspace();
        damage.apply(settings);
        FakeSettingsFileSystem files;
        files.files[TestSettingsPath] = OldContent;
        EXPECT_FALSE(CanStoreSettings(settings)) << damage.name;
        EXPECT_FALSE(SaveSettings(settings, files)) << damage.name;
        // The refusal must come before any side file is written or folder created, so the map and
        // folder set stay exactly as they were.
        EXPECT_EQ(files.files.size(), 1U) << damage.name;
        EXPECT_EQ(files.files[TestSettingsPath], OldContent) << damage.name;
        EXPECT_TRUE(files.folders.empty()) << damage.name;
    }
}

TEST(SettingsFile, WhateverIsSavedCanBeLoadedAgain) {
    // One damage or none on random workspaces: a save that succeeds never leaves a file the reader refuses.
    WorkspaceGenerator generator(7);
    const auto& damages = Damages();
    for (int round = 0; round < 400; ++round) {
        ApplicationSettings settings = generator.Next();
        // Profile 3 is copied from the sample so damages that index profiles[3].tickers[0] and [1]
        // always find two tickers.
        settings.profiles[3] = SampleWorkspace().profiles[3];
        // A pick past the end of the table leaves the workspace undamaged.
        const int pick = generator.Between(0, static_cast<int>(damages.size()));
        if (pick < static_cast<int>(damages.size())) {
            damages[static_cast<std::size_t>(pick)].apply(settings);
        }
        FakeSettingsFileSystem files;
        // Either outcome is allowed. A successful save must load back equal, and a refused save
        // must leave no file at all.
        if (SaveSettings(settings, files)) {
            ApplicationSettings read;
            ASSERT_EQ(LoadSettings(read, files), SettingsLoaded) << round;
            ExpectStoredEqual(read, settings);
        } else {
            EXPECT_TRUE(files.files.empty()) << round;
        }
    }
}

TEST(SettingsFile, DamagedFilesAreRefusedAndChangeNothing) {
    const std::string valid = SettingsText(SampleWorkspace());
    // Drops the final "end\n", so the text stops just before the end keyword.
    const std::string beforeEnd = valid.substr(0, valid.size() - 4);
    struct Case {
        const char* name;
        std::string text;
    };
    // Each case edits one spot of the valid text with Replace or cuts it short. The over-long line
    // only pads the whitespace between tokens, so its refusal rests on line length alone.
    const Case cases[] = {
        {"empty file", ""},
        {"header in other case", Replace(valid, "VantoraSettings", "vantorasettings")},
        {"version 0", Replace(valid, "VantoraSettings 25", "VantoraSettings 0")},
        {"version 26", Replace(valid, "VantoraSettings 25", "VantoraSettings 26")},
        {"negative version", Replace(valid, "VantoraSettings 25", "VantoraSettings -25")},
        {"unknown keyword", Replace(valid, "loggingenabled", "loggingenable")},
        {"missing line", Replace(valid, "uiscalepercent 125\n", "")},
        {"lines out of order",
         Replace(valid, "uiscalepercent 125\nloggingenabled 0", "loggingenabled 0\nuiscalepercent 125")},
        {"token after end", valid + "extra\n"},
        {"stops before end", beforeEnd},
        {"cut in half", valid.substr(0, valid.size() / 2)},
        {"cut inside a quoted string", valid.substr(0, valid.find("voice \\\"one") + 3)},
        {"selected profile 12", Replace(valid, "selectedprofile 3", "selectedprofile 12")},
        {"ui scale 132", Replace(valid, "uiscalepercent 125", "uiscalepercent 132")},
        {"quote height 521", Replace(valid, "quotepanelheight 220", "quotepanelheight 521")},
        {"theme 2", Replace(valid, "theme 1", "theme 2")},
        {"flag 2", Replace(valid, "loggingenabled 0", "loggingenabled 2")},
        {"number with a sign", Replace(valid, "quotepanelheight 220", "quotepanelheight +220")},
        {"number with letters", Replace(valid, "quotepanelheight 220", "quotepanelheight 220px")},
        {"interval 0", Replace(valid, "preferences 1 ", "preferences 0 ")},
        {"host with a blank", Replace(valid, "\"gateway.local\"", "\"gateway local\"")},
        {"port 65536", Replace(valid, "\"gateway.local\" 4002", "\"gateway.local\" 65536")},
        {"port beyond 32 bits", Replace(valid, "\"gateway.local\" 4002", "\"gateway.local\" 4294967296")},
        {"negative port", Replace(valid, "\"gateway.local\" 4002", "\"gateway.local\" -1")},
        {"negative client id", Replace(valid, "4002 12", "4002 -12")},
        {"field id twice", Replace(valid, "field 1 0 0 0", "field 0 0 0 0")},
        {"field id 17", Replace(valid, "field 16 0 0 0", "field 17 0 0 0")},
        {"field line short", Replace(valid, "field 5 0 0 0", "field 5 0")},
        {"column twice", Replace(valid, "columnorder 0 1 2", "columnorder 0 0 2")},
        {"column 14", Replace(valid, "columnorder 0 1 2", "columnorder 14 1 2")},
        {"profile index wrong", Replace(valid, "profilequoteheight 4 ", "profilequoteheight 5 ")},
        {"ticker position wrong", Replace(valid, "endprofileticker 3 1", "endprofileticker 3 0")},
        {"ticker repeated", Replace(valid, "\"BRK.B\" 30", "\"AAPL\" 30")},
        {"active ticker unknown",
         Replace(valid, "profiletickerlist 3 1 2 \"BRK.B\"", "profiletickerlist 3 1 2 \"IBM\"")},
        {"more tickers than listed", Replace(valid, "profiletickerlist 3 1 2", "profiletickerlist 3 1 3")},
        {"31 tickers", Replace(valid, "profiletickerlist 3 1 2", "profiletickerlist 3 1 31")},
        {"tickers in a profile without them", Replace(valid, "profiletickerlist 3 1 2", "profiletickerlist 3 0 2")},
        {"profile not in use with tickers", Replace(valid, "profiletickerlist 4 0 0", "profiletickerlist 4 1 0")},
        {"window width 0", Replace(valid, "windowplacement 0 0 1480", "windowplacement 0 0 0")},
        {"voice with a control character", Replace(valid, "voice \\\"one", "voice \x01\\\"one")},
        {"glued after a quote", Replace(valid, "\"gateway.local\" 4002", "\"gateway.local\"4002")},
        {"over-long line", Replace(valid, "theme 1\n", "theme" + std::string(MaxSettingsLineBytes, ' ') + "1\n")},
    };
    // The settings start with non-default values, so any partial apply from a refused file would
    // show.
    for (const Case& c : cases) {
        FakeSettingsFileSystem files;
        files.files[TestSettingsPath] = c.text;
        ApplicationSettings settings;
        settings.uiScalePercent = 150;
        settings.watchlist.push_back({});
        settings.activeSymbol = "KEEP";
        EXPECT_EQ(LoadSettings(settings, files), SettingsFileInvalid) << c.name;
        EXPECT_EQ(settings.uiScalePercent, 150) << c.name;
        EXPECT_EQ(settings.activeSymbol, "KEEP") << c.name;
        EXPECT_EQ(settings.watchlist.size(), 1U) << c.name;
        EXPECT_FALSE(settings.placementLoaded) << c.name;
        // Loading never alters or removes the file, even when it is refused.
        EXPECT_EQ(files.files.size(), 1U) << c.name;
        EXPECT_EQ(files.files[TestSettingsPath], c.text) << c.name;
    }
}

TEST(SettingsFile, AcceptsTheLenientFormsTheFormatAllows) {
    const std::string valid = SettingsText(SampleWorkspace());
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const ApplicationSettings&)> check;
    };
    // Forms the parser must accept. Scale 130 passes where 132 is refused, port 0 is allowed,
    // whitespace may be tabs, carriage returns or several line feeds, 0300 reads as 300, and the
    // final line feed is optional.
    const Case cases[] = {
        {"ui scale 130", Replace(valid, "uiscalepercent 125", "uiscalepercent 130"),
         [](const auto& s) { EXPECT_EQ(s.uiScalePercent, 130); }},
        {"port 0 with a client id", Replace(valid, "\"gateway.local\" 4002", "\"gateway.local\" 0"),
         [](const auto& s) { EXPECT_EQ(s.ibkrConnection.port, 0); }},
        {"unquoted host", Replace(valid, "\"gateway.local\"", "gateway.local"),
         [](const auto& s) { EXPECT_EQ(s.ibkrConnection.host, "gateway.local"); }},
        {"tokens over several lines and tabs", Replace(valid, "theme 1\n", "theme\t\r\n\n1 "),
         [](const auto& s) { EXPECT_EQ(s.theme, ColorTheme::Light); }},
        {"leading zeros", Replace(valid, "quotepanelheight 220", "quotepanelheight 0300"),
         [](const auto& s) { EXPECT_EQ(s.quotePanelHeight, 300); }},
        {"no final line feed", valid.substr(0, valid.size() - 1),
         [](const auto& s) { EXPECT_EQ(s.profiles[3].activeSymbol, "BRK.B"); }},
        {"escaped quote in a voice", valid, [](const auto& s) { EXPECT_EQ(s.voiceId, "voice \"one\" \\ two"); }},
    };
    for (const Case& c : cases) {
        ApplicationSettings settings;
        // Parses the text directly, without the file system.
        ASSERT_EQ(ParseSettingsText(c.text, settings), SettingsLoaded) << c.name;
        c.check(settings);
    }
}

TEST(SettingsFile, MissingFileKeepsTheDefaults) {
    FakeSettingsFileSystem files;
    ApplicationSettings settings;
    EXPECT_EQ(LoadSettings(settings, files), SettingsFileMissing);
    ExpectStoredEqual(settings, ApplicationSettings{});
    EXPECT_FALSE(settings.placementLoaded);

    // A read failure and a file pushed past MaxSettingsFileBytes by the appended blanks are both
    // reported as invalid, and the defaults stay.
    files.failingStep = Step::Read;
    files.files[TestSettingsPath] = SettingsText(SampleWorkspace());
    EXPECT_EQ(LoadSettings(settings, files), SettingsFileInvalid);
    files.failingStep = Step::None;
    files.files[TestSettingsPath].append(MaxSettingsFileBytes, ' ');
    EXPECT_EQ(LoadSettings(settings, files), SettingsFileInvalid);
    ExpectStoredEqual(settings, ApplicationSettings{});
}

TEST(SettingsFile, UnknownConfigurationFolderFailsLoadAndSave) {
    FakeSettingsFileSystem files;
    // Without a configuration folder, load reports invalid rather than missing, and save writes
    // nothing.
    files.failingStep = Step::ConfigurationFolder;
    ApplicationSettings settings;
    EXPECT_EQ(LoadSettings(settings, files), SettingsFileInvalid);
    EXPECT_FALSE(SaveSettings(settings, files));
    EXPECT_TRUE(files.files.empty());
}

TEST(SettingsFile, PathIsUnderTheConfigurationFolder) {
    FakeSettingsFileSystem files;
    std::string path;
    ASSERT_TRUE(SettingsFilePath(files, path));
    EXPECT_EQ(path, TestSettingsPath);
    // A trailing separator on the folder is not doubled in the resulting path.
    files.configurationFolder = "/cfg/";
    ASSERT_TRUE(SettingsFilePath(files, path));
    EXPECT_EQ(path, "/cfg/Vantora/VantoraTicker/settings.v1");
}

TEST(SettingsFile, FailedSaveStepKeepsTheOldFile) {
    // For each step from folder creation to replace, the old file must survive. Any side file,
    // including one half-written by a failed write, must be removed.
    for (const Step step : {Step::CreateFolders, Step::Create, Step::Write, Step::Flush, Step::Close, Step::Replace}) {
        FakeSettingsFileSystem files;
        files.files[TestSettingsPath] = OldContent;
        files.failingStep = step;
        EXPECT_FALSE(SaveSettings(SampleWorkspace(), files)) << static_cast<int>(step);
        EXPECT_EQ(files.files.size(), 1U) << "the side file is removed, step " << static_cast<int>(step);
        EXPECT_EQ(files.files[TestSettingsPath], OldContent) << static_cast<int>(step);
    }
}

TEST(SettingsFile, SaveWritesASideFileAndReplacesTheOldOne) {
    FakeSettingsFileSystem files;
    files.files[TestSettingsPath] = OldContent;
    ASSERT_TRUE(SaveSettings(SampleWorkspace(), files));
    EXPECT_EQ(files.files[TestSettingsPath], SettingsText(SampleWorkspace()));
    // The save created the application's settings folder under the configuration folder.
    EXPECT_EQ(files.folders, std::set<std::string>{"/home/user/.config/Vantora/VantoraTicker"});

    // The new file is in place but not known to be durable: the caller hears of it.
    files.failingStep = Step::SyncFolder;
    // The new text is already in place even though the save reports false.
    EXPECT_FALSE(SaveSettings(ApplicationSettings{}, files));
    EXPECT_EQ(files.files[TestSettingsPath], SettingsText(ApplicationSettings{}));
}

}  // namespace
