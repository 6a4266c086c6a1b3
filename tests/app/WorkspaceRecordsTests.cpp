/*
 * Checks the workspace records: the IB connection validator's result codes, the default
 * ApplicationSettings, disclosure acceptance, and the validators for UI scale, UTF-8 text, ticker
 * configurations, watchlists and profiles. Most cases start from a default-constructed record and
 * change one thing, so a refusal can be traced to that change.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/WorkspaceRecords.h"

namespace {

using vantora::broker::IbkrConnectionSettings;
using vantora::broker::ValidateIbkrConnectionSettings;

TEST(IbkrConnectionSettingsCheck, FirstFailingCheckDecidesTheCode) {
    struct Case {
        std::string host;
        std::int32_t port;
        std::int32_t clientId;
        std::int32_t code;
    };
    // Codes are 1 for an empty host, 2 for a bad host, 4 for a port outside 0..65535, 5 for a
    // negative client id and 3 for port zero, checked in that order. So port 0 with client id -1
    // gives 5, not 3, while port -1 with client id -1 gives 4. Hosts may be up to 255 bytes with
    // no space, control or DEL byte; non-ASCII UTF-8 bytes pass.
    const Case cases[] = {
        {"127.0.0.1", 4002, 0, 0},
        {"127.0.0.1", 65535, 0, 0},
        {"127.0.0.1", 65536, 0, 4},
        {"127.0.0.1", -1, 0, 4},
        {"127.0.0.1", -1, -1, 4},
        {"127.0.0.1", 0, 7, 3},
        {"127.0.0.1", 0, -1, 5},
        {"127.0.0.1", 4002, -1, 5},
        {"", -1, -1, 1},
        {std::string(255, 'h'), 4002, 0, 0},
        {std::string(256, 'h'), 4002, 0, 2},
        {"gate way", 4002, 0, 2},
        {"gate\tway", 4002, 0, 2},
        {"gate\x7Fway", 4002, 0, 2},
        {std::string("gate\0way", 8), 4002, 0, 2},
        {"g\xC3\xA9teway", 4002, 0, 0},
        {"bad host", 0, -1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidateIbkrConnectionSettings({c.host, c.port, c.clientId}), c.code)
            << c.host << " " << c.port << " " << c.clientId;
    }
    // Default settings stop at code 3, so the default port is zero and the default host passes.
    EXPECT_EQ(ValidateIbkrConnectionSettings(IbkrConnectionSettings{}), 3);
}

TEST(WorkspaceDefaults, MatchTheDocumentedStartingWorkspace) {
    // Spoken-field slot i holds field id i with every flag off; profiles start unused with the
    // default column order, and the defaults pass their own validators.
    const ApplicationSettings settings;
    EXPECT_EQ(settings.interval, 1);
    EXPECT_EQ(settings.uiScalePercent, 125);
    EXPECT_EQ(settings.quotePanelHeight, 220);
    EXPECT_EQ(settings.ibkrConnection.host, "127.0.0.1");
    EXPECT_EQ(settings.currentBounds, (WindowBounds{0, 0, 1480, 900, false}));
    EXPECT_TRUE(settings.speakSymbol && settings.directionalPitch && settings.audioOn);
    EXPECT_FALSE(AreDisclosuresAccepted(settings));
    for (std::size_t slot = 0; slot < SpokenFieldCount; ++slot) {
        const SpeechFieldSetting& field = settings.spokenFields[slot];
        EXPECT_EQ(field.fieldId, static_cast<std::int64_t>(slot));
        EXPECT_FALSE(field.speak || field.shortLabel || field.voiceOnly);
    }
    EXPECT_STREQ(settings.spokenFields[11].label, "5 minute opening range high");
    EXPECT_STREQ(settings.spokenFields[16].label, "Net up/down");
    for (const WorkspaceProfile& profile : settings.profiles) {
        EXPECT_FALSE(profile.inUse);
        EXPECT_TRUE(ValidateProfile(profile));
        EXPECT_EQ(profile.columnOrder, DefaultColumnOrder());
    }
    EXPECT_TRUE(ValidateTickerConfiguration(TickerConfiguration{}));
    EXPECT_TRUE(ValidateWatchlist(settings));
}

TEST(WorkspaceDefaults, DisclosuresNeedBothFlagsAndTheCurrentVersion) {
    // Acceptance needs both consent flags and a version equal to CurrentDisclosureVersion; an
    // older version alone is enough to refuse it.
    ApplicationSettings settings;
    settings.consentFlag1 = settings.consentFlag2 = true;
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    EXPECT_TRUE(AreDisclosuresAccepted(settings));
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion - 1;
    EXPECT_FALSE(AreDisclosuresAccepted(settings));
    settings.acceptedDisclosureVersion = CurrentDisclosureVersion;
    settings.consentFlag2 = false;
    EXPECT_FALSE(AreDisclosuresAccepted(settings));
}

TEST(ScalarChecks, UiScaleIsAFiveStepRange) {
    // Valid values are the multiples of 5 from 100 to 175: 102 and 132 fall between steps, and 95
    // and 180 are outside.
    for (const int percent : {100, 105, 130, 175}) {
        EXPECT_TRUE(IsValidUiScalePercent(percent)) << percent;
    }
    for (const int percent : {95, 102, 132, 180, 0, -100}) {
        EXPECT_FALSE(IsValidUiScalePercent(percent)) << percent;
    }
}

TEST(ScalarChecks, Utf8TextIsStrictAndFreeOfControlCharacters) {
    // Accepted text is at most 2048 bytes of well-formed UTF-8, including four-byte sequences up
    // to the top of the Unicode range.
    const std::string accepted[] = {"",
                                    "espeak-ng:en-us",
                                    "\xC3\xA9",
                                    "\xC2\xA0",
                                    "\xE2\x80\x94",
                                    "\xF0\x9F\x98\x80",
                                    "\xF4\x8F\xBF\xBF",
                                    "\"quoted\\",
                                    std::string(2048, 'a')};
    for (const auto& text : accepted) {
        EXPECT_TRUE(IsValidUtf8Text(text)) << text;
    }
    // Refused: ASCII and C1 control characters, DEL and NUL, overlong encodings, surrogates,
    // sequences beyond U+10FFFF or with an invalid lead byte, truncated sequences, stray or wrong
    // continuation bytes, and 2049 bytes.
    const std::string refused[] = {"\t",
                                   "\x7F",
                                   std::string("a\0b", 3),
                                   "\xC2\x85",
                                   "\xC1\xBF",
                                   "\xE0\x80\x80",
                                   "\xED\xA0\x80",
                                   "\xF0\x80\x80\x80",
                                   "\xF4\x90\x80\x80",
                                   "\xF5\x80\x80\x80",
                                   "\xC3",
                                   "\xE2\x80",
                                   "\x80",
                                   "\xC3\x28",
                                   "\xE2\x28\xA1",
                                   std::string(2049, 'a')};
    for (const auto& text : refused) {
        EXPECT_FALSE(IsValidUtf8Text(text)) << text.size();
    }
}

TEST(ConfigurationChecks, RefuseRepeatedOrOutOfRangeEntries) {
    // Each case changes one field of a default TickerConfiguration and expects it to be refused.
    const auto refused = [](auto change) {
        TickerConfiguration configuration;
        change(configuration);
        return !ValidateTickerConfiguration(configuration);
    };
    // The interval must be 1..900, and the enums must hold one of their listed values.
    EXPECT_TRUE(refused([](auto& c) { c.interval = 0; }));
    EXPECT_TRUE(refused([](auto& c) { c.interval = 901; }));
    EXPECT_TRUE(refused([](auto& c) { c.readMode = static_cast<ReadMode>(3); }));
    EXPECT_TRUE(refused([](auto& c) { c.decimals = static_cast<DecimalPrecision>(-1); }));
    // Spoken-field ids must form a permutation of 0..16 and the column order one of 0..13: a
    // repeat, such as 16 at slot 0 or 13 at slot 0, is refused just like an out-of-range id.
    EXPECT_TRUE(refused([](auto& c) { c.spokenFields[0].fieldId = 16; }));
    EXPECT_TRUE(refused([](auto& c) { c.spokenFields[3].fieldId = 17; }));
    EXPECT_TRUE(refused([](auto& c) { c.spokenFields[3].fieldId = -1; }));
    EXPECT_TRUE(refused([](auto& c) { c.columnOrder[0] = 13; }));
    EXPECT_TRUE(refused([](auto& c) { c.columnOrder[5] = 14; }));
    // Swapping entries keeps each list a permutation, so the configuration stays valid, together
    // with the largest allowed interval.
    EXPECT_FALSE(refused([](auto& c) {
        c.interval = 900;
        std::swap(c.spokenFields[0], c.spokenFields[16]);
        std::swap(c.columnOrder[0], c.columnOrder[13]);
    }));
}

// Builds an entry whose quote symbol matches its own symbol, the pairing ValidateWatchlist
// requires.
WatchlistEntry Entry(const std::string& symbol) {
    WatchlistEntry entry;
    entry.symbol = symbol;
    entry.quote.symbol = symbol;
    return entry;
}

TEST(WatchlistCheck, SymbolsAreUniqueMatchTheirQuoteAndIncludeTheActiveOne) {
    const auto valid = [](std::vector<WatchlistEntry> entries, std::string active) {
        ApplicationSettings settings;
        settings.watchlist = std::move(entries);
        settings.activeSymbol = std::move(active);
        return ValidateWatchlist(settings);
    };
    // Symbols are 1 to 15 characters, unique and equal to their quote's symbol, and the active
    // symbol must be one of them; 31 entries are refused and 30 accepted.
    EXPECT_TRUE(valid({Entry("AAPL"), Entry("MSFT")}, "MSFT"));
    EXPECT_TRUE(valid({Entry(std::string(15, 'A'))}, std::string(15, 'A')));
    EXPECT_FALSE(valid({Entry(std::string(16, 'A'))}, std::string(16, 'A')));
    EXPECT_FALSE(valid({Entry("")}, ""));
    EXPECT_FALSE(valid({Entry("AAPL"), Entry("AAPL")}, "AAPL"));
    EXPECT_FALSE(valid({Entry("AAPL")}, "MSFT"));
    EXPECT_FALSE(valid({Entry("AAPL")}, ""));
    EXPECT_FALSE(valid({}, "AAPL"));
    auto mismatched = Entry("AAPL");
    mismatched.quote.symbol = "MSFT";
    EXPECT_FALSE(valid({mismatched}, "AAPL"));
    std::vector<WatchlistEntry> full;
    for (int index = 0; index < 31; ++index) {
        full.push_back(Entry("S" + std::to_string(index)));
    }
    EXPECT_FALSE(valid(full, "S0"));
    full.pop_back();
    EXPECT_TRUE(valid(full, "S0"));
}

TEST(ProfileCheck, OnlyAProfileInUseWithTickersCarriesATickerList) {
    // A profile not in use may not carry an active symbol, and withTickers requires inUse.
    WorkspaceProfile profile;
    profile.activeSymbol = "AAPL";
    EXPECT_FALSE(ValidateProfile(profile));
    profile = WorkspaceProfile{};
    profile.withTickers = true;
    EXPECT_FALSE(ValidateProfile(profile));
    profile.inUse = true;
    EXPECT_TRUE(ValidateProfile(profile));  // in use with tickers, none yet

    // Once tickers exist, the active symbol must name one of them, each ticker configuration must
    // validate, and the symbols must be unique.
    profile.tickers = {{"AAPL", {}}, {"MSFT", {}}};
    EXPECT_FALSE(ValidateProfile(profile));  // tickers without an active one
    profile.activeSymbol = "MSFT";
    EXPECT_TRUE(ValidateProfile(profile));
    profile.activeSymbol = "IBM";
    EXPECT_FALSE(ValidateProfile(profile));
    profile.activeSymbol = "MSFT";
    profile.tickers[0].configuration.columnOrder[1] = 0;
    EXPECT_FALSE(ValidateProfile(profile));
    profile.tickers[0].configuration = {};
    profile.tickers[0].symbol = "MSFT";
    EXPECT_FALSE(ValidateProfile(profile));
    profile.tickers[0].symbol = "AAPL";
    profile.withTickers = false;
    EXPECT_FALSE(ValidateProfile(profile));  // in use without tickers keeps no list
}

}  // namespace
