/*
 * Shared helpers for the settings tests: field-by-field comparisons that report each differing
 * field of a workspace and its profiles through gtest expectations, and a Replace helper for one
 * targeted edit to a settings text. It also holds a seeded generator of random workspaces whose
 * values stay within the ranges the settings code accepts. ExpectStoredEqual calls
 * ExpectProfileEqual once per profile. WorkspaceGenerator builds each workspace from independent
 * draws of ticker configurations, bounds and profiles on one random engine.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <string>

#include "app/SettingsFile.h"

inline const std::string TestSettingsPath = "/home/user/.config/Vantora/VantoraTicker/settings.v1";

// SCOPED_TRACE adds the profile index to every failure inside. Spoken fields and ticker
// configurations are compared with == inside EXPECT_TRUE, so a mismatch there reports only that
// they differ, not their values.
inline void ExpectProfileEqual(const WorkspaceProfile& actual, const WorkspaceProfile& expected, std::size_t index) {
    SCOPED_TRACE("profile " + std::to_string(index));
    EXPECT_EQ(actual.inUse, expected.inUse);
    EXPECT_EQ(actual.theme, expected.theme);
    EXPECT_EQ(actual.viewMode, expected.viewMode);
    EXPECT_EQ(actual.alwaysOnTop, expected.alwaysOnTop);
    EXPECT_EQ(actual.currentBounds, expected.currentBounds);
    EXPECT_EQ(actual.fullViewBounds, expected.fullViewBounds);
    EXPECT_EQ(actual.columnOrder, expected.columnOrder);
    EXPECT_EQ(actual.quotePanelHeight, expected.quotePanelHeight);
    EXPECT_EQ(actual.interval, expected.interval);
    EXPECT_EQ(actual.readMode, expected.readMode);
    EXPECT_EQ(actual.decimals, expected.decimals);
    EXPECT_EQ(actual.speakSymbol, expected.speakSymbol);
    EXPECT_EQ(actual.directionalPitch, expected.directionalPitch);
    EXPECT_EQ(actual.voiceId, expected.voiceId);
    EXPECT_TRUE(actual.spokenFields == expected.spokenFields);
    EXPECT_EQ(actual.withTickers, expected.withTickers);
    EXPECT_EQ(actual.activeSymbol, expected.activeSymbol);
    // A fatal assertion returns from this function, so tickers are compared by position only when
    // both lists are the same length, which keeps expected.tickers from being indexed past its
    // end.
    ASSERT_EQ(actual.tickers.size(), expected.tickers.size());
    for (std::size_t position = 0; position < actual.tickers.size(); ++position) {
        EXPECT_EQ(actual.tickers[position].symbol, expected.tickers[position].symbol) << position;
        EXPECT_TRUE(actual.tickers[position].configuration == expected.tickers[position].configuration) << position;
    }
}

// The text with the first occurrence of from replaced; a missing one fails the test.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t position = text.find(from);
    // EXPECT rather than ASSERT, so the unchanged text still comes back and the caller's checks
    // run on it while the test is already marked failed.
    EXPECT_NE(position, std::string::npos) << from;
    if (position != std::string::npos) {
        text.replace(position, from.size(), to);
    }
    return text;
}

// Every stored field of two workspaces agrees.
inline void ExpectStoredEqual(const ApplicationSettings& actual, const ApplicationSettings& expected) {
    EXPECT_EQ(actual.interval, expected.interval);
    EXPECT_EQ(actual.theme, expected.theme);
    EXPECT_EQ(actual.consentFlag1, expected.consentFlag1);
    EXPECT_EQ(actual.consentFlag2, expected.consentFlag2);
    EXPECT_EQ(actual.acceptedDisclosureVersion, expected.acceptedDisclosureVersion);
    EXPECT_EQ(actual.uiScalePercent, expected.uiScalePercent);
    EXPECT_EQ(actual.loggingEnabled, expected.loggingEnabled);
    EXPECT_EQ(actual.brokerProvider, expected.brokerProvider);
    EXPECT_EQ(actual.ibkrConnection, expected.ibkrConnection);
    EXPECT_EQ(actual.viewMode, expected.viewMode);
    EXPECT_EQ(actual.currentBounds, expected.currentBounds);
    EXPECT_EQ(actual.fullViewBounds, expected.fullViewBounds);
    EXPECT_EQ(actual.readMode, expected.readMode);
    EXPECT_EQ(actual.decimals, expected.decimals);
    EXPECT_EQ(actual.speakSymbol, expected.speakSymbol);
    EXPECT_EQ(actual.directionalPitch, expected.directionalPitch);
    EXPECT_EQ(actual.audioOn, expected.audioOn);
    EXPECT_EQ(actual.voiceId, expected.voiceId);
    EXPECT_EQ(actual.alwaysOnTop, expected.alwaysOnTop);
    EXPECT_EQ(actual.columnOrder, expected.columnOrder);
    EXPECT_EQ(actual.quotePanelHeight, expected.quotePanelHeight);
    EXPECT_TRUE(actual.spokenFields == expected.spokenFields);
    EXPECT_EQ(actual.selectedProfile, expected.selectedProfile);
    for (std::size_t index = 0; index < WorkspaceProfileCount; ++index) {
        ExpectProfileEqual(actual.profiles[index], expected.profiles[index], index);
    }
}

// Seeded random workspaces that hold only storable values.
class WorkspaceGenerator {
public:
    // The same seed gives the same sequence of workspaces from Next under a given standard
    // library, since every draw comes from this one engine in a fixed order.
    explicit WorkspaceGenerator(std::uint64_t seed) : random_(seed) {}

    // The global ticker settings come from one Configuration draw copied field by field, and each
    // profile is drawn on its own. uiScalePercent is MinUiScalePercent plus 0 to 15 steps, so a
    // draw of 3 gives MinUiScalePercent + 3 * UiScalePercentStep.
    ApplicationSettings Next() {
        ApplicationSettings settings;
        settings.theme = static_cast<ColorTheme>(Between(0, 1));
        settings.consentFlag1 = Coin();
        settings.consentFlag2 = Coin();
        // Half the time the current version, otherwise the low 32 bits of a raw engine draw.
        settings.acceptedDisclosureVersion = Coin() ? CurrentDisclosureVersion : static_cast<std::uint32_t>(random_());
        settings.uiScalePercent = MinUiScalePercent + UiScalePercentStep * Between(0, 15);
        settings.loggingEnabled = Coin();
        settings.brokerProvider = static_cast<BrokerProvider>(Between(0, 2));
        settings.ibkrConnection.host = Text(1, 40, HostCharacters);
        settings.ibkrConnection.port = Between(0, 65535);
        settings.ibkrConnection.clientId = Between(0, std::numeric_limits<std::int32_t>::max());
        settings.viewMode = static_cast<ViewMode>(Between(0, 1));
        settings.currentBounds = Bounds();
        settings.fullViewBounds = Bounds();
        settings.audioOn = Coin();
        settings.voiceId = VoiceId();
        settings.alwaysOnTop = Coin();
        settings.quotePanelHeight = Between(MinQuotePanelHeight, MaxQuotePanelHeight);
        settings.selectedProfile = static_cast<std::uint64_t>(Between(0, 11));
        const TickerConfiguration global = Configuration();
        settings.interval = global.interval;
        settings.readMode = global.readMode;
        settings.decimals = global.decimals;
        settings.speakSymbol = global.speakSymbol;
        settings.directionalPitch = global.directionalPitch;
        settings.spokenFields = global.spokenFields;
        settings.columnOrder = global.columnOrder;
        for (WorkspaceProfile& profile : settings.profiles) {
            profile = Profile();
        }
        return settings;
    }

    // Both bounds are inclusive, so Between(0, 1) yields 0 or 1 with equal chance.
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Coin() { return Between(0, 1) == 1; }

private:
    // Both sets hold quote and backslash characters besides letters and digits; the host set also
    // has non-ASCII bytes and the symbol set a space.
    static constexpr std::string_view HostCharacters = "abcdefghijklmnopqrstuvwxyz0123456789.-:[]\"\\\xC3\xA9";
    static constexpr std::string_view SymbolCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./- \"\\";

    // Length is drawn in [minimum, maximum], then each byte independently from characters.
    std::string Text(int minimum, int maximum, std::string_view characters) {
        std::string text;
        const int length = Between(minimum, maximum);
        for (int index = 0; index < length; ++index) {
            text.push_back(characters[static_cast<std::size_t>(Between(0, static_cast<int>(characters.size()) - 1))]);
        }
        return text;
    }

    // Six fixed voices, matching Between(0, 5): empty, two plain ones, one with quotes and a
    // backslash, one of non-ASCII bytes around a space, and one 2048 bytes long.
    std::string VoiceId() {
        static const std::string voices[] = {"",
                                             "kokoro:af_heart",
                                             "espeak-ng:en-us",
                                             "voix \"fran\xC3\xA7"
                                             "aise\" \\",
                                             "\xE2\x80\x94 \xF0\x9F\x98\x80",
                                             std::string(2048, 'v')};
        return voices[static_cast<std::size_t>(Between(0, 5))];
    }

    // x spans the whole int range and width reaches the int maximum, while y and height stay in
    // tighter ranges; width and height are at least 1.
    WindowBounds Bounds() {
        WindowBounds bounds;
        bounds.x = Between(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        bounds.y = Between(-5000, 5000);
        bounds.width = Between(1, std::numeric_limits<int>::max());
        bounds.height = Between(1, 4000);
        bounds.maximized = Coin();
        return bounds;
    }

    // Shuffling the default table keeps each field id exactly once, in random slots, with all
    // three flags drawn per slot.
    SpokenFieldTable Fields() {
        SpokenFieldTable table = DefaultSpokenFieldTable();
        std::shuffle(table.begin(), table.end(), random_);
        for (SpeechFieldSetting& slot : table) {
            slot.speak = Coin();
            slot.shortLabel = Coin();
            slot.voiceOnly = Coin();
        }
        return table;
    }

    // Half the time the default order, otherwise a random permutation of it, so every column still
    // appears once.
    ColumnOrder Columns() {
        ColumnOrder order = DefaultColumnOrder();
        if (Coin()) {
            std::shuffle(order.begin(), order.end(), random_);
        }
        return order;
    }

    TickerConfiguration Configuration() {
        TickerConfiguration configuration;
        configuration.interval = Between(MinInterval, MaxInterval);
        configuration.readMode = static_cast<ReadMode>(Between(0, 2));
        configuration.decimals = static_cast<DecimalPrecision>(Between(0, 2));
        configuration.speakSymbol = Coin();
        configuration.directionalPitch = Coin();
        configuration.spokenFields = Fields();
        configuration.columnOrder = Columns();
        return configuration;
    }

    // One draw in three returns an unused default profile. An in-use profile holds tickers half
    // the time, with MaxProfileTickers of them one time in ten and 0 to 4 otherwise.
    WorkspaceProfile Profile() {
        WorkspaceProfile profile;
        if (Between(0, 2) == 0) {
            return profile;
        }
        profile.inUse = true;
        profile.theme = static_cast<ColorTheme>(Between(0, 1));
        profile.viewMode = static_cast<ViewMode>(Between(0, 1));
        profile.alwaysOnTop = Coin();
        profile.currentBounds = Bounds();
        profile.fullViewBounds = Bounds();
        const TickerConfiguration own = Configuration();
        profile.columnOrder = own.columnOrder;
        profile.quotePanelHeight = Between(MinQuotePanelHeight, MaxQuotePanelHeight);
        profile.interval = own.interval;
        profile.readMode = own.readMode;
        profile.decimals = own.decimals;
        profile.speakSymbol = own.speakSymbol;
        profile.directionalPitch = own.directionalPitch;
        profile.voiceId = VoiceId();
        profile.spokenFields = own.spokenFields;
        profile.withTickers = Coin();
        if (!profile.withTickers) {
            return profile;
        }
        const int count = Between(0, 9) == 0 ? static_cast<int>(MaxProfileTickers) : Between(0, 4);
        // A drawn symbol already in the list is dropped and drawn again, so the tickers end up
        // with count distinct symbols.
        while (profile.tickers.size() < static_cast<std::size_t>(count)) {
            std::string symbol = Text(1, 15, SymbolCharacters);
            if (std::none_of(profile.tickers.begin(), profile.tickers.end(),
                             [&symbol](const ProfileTicker& ticker) { return ticker.symbol == symbol; })) {
                profile.tickers.push_back({std::move(symbol), Configuration()});
            }
        }
        // With no tickers, activeSymbol stays empty even when withTickers is set; otherwise it
        // names one of the drawn symbols.
        if (count > 0) {
            profile.activeSymbol = profile.tickers[static_cast<std::size_t>(Between(0, count - 1))].symbol;
        }
        return profile;
    }

    std::mt19937_64 random_;
};
