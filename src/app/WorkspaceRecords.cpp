/*
 * Builds the default spoken-field table and column order, checks each enum, number, text and list
 * against the header's limits, and copies per-ticker and profile preferences between
 * ApplicationSettings and its records. The default spoken-field table is built once and shared,
 * and its labels are the static texts that SpokenFieldLabel and every new TickerConfiguration
 * point at. The validators are layered: ValidateProfile calls ValidateProfileTickers, which calls
 * ValidateTickerConfiguration, which calls the interval, enum, table and column checks.
 */
#include "app/WorkspaceRecords.h"

#include <bitset>
#include <cstring>

#include "broker/Utf8Text.h"

namespace {

// Casts an enum to its underlying int32 so that range checks also reject values a fixed-type enum
// can hold without a name, such as 7 read into a ColorTheme.
template <typename Enumeration>
std::int32_t ValueOf(Enumeration value) {
    return static_cast<std::int32_t>(value);
}

// Slot n gets field id n and that field's label; the speak, shortLabel and voiceOnly flags keep
// their false defaults.
SpokenFieldTable BuildDefaultSpokenFieldTable() {
    SpokenFieldTable table{};
    for (std::size_t slot = 0; slot < table.size(); ++slot) {
        table[slot].fieldId = static_cast<std::int64_t>(slot);
        // The labels are literals, so the view's data stays valid and terminated for the whole run.
        table[slot].label = vantora::broker::QuoteFieldLabel(static_cast<vantora::broker::QuoteField>(slot)).data();
    }
    return table;
}

// True when every value lies in 0..Count-1 and none repeats, tracked in a bitset. For an array of
// exactly Count values this means a permutation. With Count 14, 0..13 in any order passes, while a
// second 3, a -1 or a 14 fails at once.
template <std::size_t Count, typename Values>
bool IsDistinctBelow(const Values& values) {
    std::bitset<Count> seen;
    for (const auto value : values) {
        if (value < 0 || static_cast<std::uint64_t>(value) >= Count || seen.test(static_cast<std::size_t>(value))) {
            return false;
        }
        seen.set(static_cast<std::size_t>(value));
    }
    return true;
}

// Requires an empty list exactly when there is no active symbol, a valid symbol and configuration
// for each ticker, no symbol twice (each checked against all earlier ones), and the active symbol
// among the tickers. An empty list passes with an empty active symbol.
bool ValidateProfileTickers(const WorkspaceProfile& profile) {
    if (profile.tickers.size() > MaxProfileTickers) {
        return false;
    }
    if (profile.tickers.empty() != profile.activeSymbol.empty()) {
        return false;
    }
    bool activeFound = profile.tickers.empty();
    for (std::size_t index = 0; index < profile.tickers.size(); ++index) {
        const ProfileTicker& ticker = profile.tickers[index];
        if (!IsValidSymbolLength(ticker.symbol) || !ValidateTickerConfiguration(ticker.configuration)) {
            return false;
        }
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            if (profile.tickers[earlier].symbol == ticker.symbol) {
                return false;
            }
        }
        activeFound = activeFound || ticker.symbol == profile.activeSymbol;
    }
    return activeFound;
}

}  // namespace

// Each enum check accepts exactly the enumerators the header declares, so adding an enumerator
// also needs its bound raised here.
bool IsValidColorTheme(ColorTheme theme) {
    return ValueOf(theme) >= 0 && ValueOf(theme) <= 1;
}
bool IsValidViewMode(ViewMode mode) {
    return ValueOf(mode) >= 0 && ValueOf(mode) <= 1;
}
bool IsValidReadMode(ReadMode mode) {
    return ValueOf(mode) >= 0 && ValueOf(mode) <= 2;
}
bool IsValidDecimalPrecision(DecimalPrecision precision) {
    return ValueOf(precision) >= 0 && ValueOf(precision) <= 2;
}
bool IsValidBrokerProvider(BrokerProvider provider) {
    return ValueOf(provider) >= 0 && ValueOf(provider) <= 2;
}

// Compares labels by content, with a null label counting as empty, so tables built separately with
// equal texts still compare equal.
bool SpeechFieldSetting::operator==(const SpeechFieldSetting& other) const {
    const char* const left = label != nullptr ? label : "";
    const char* const right = other.label != nullptr ? other.label : "";
    return fieldId == other.fieldId && std::strcmp(left, right) == 0 && speak == other.speak &&
           shortLabel == other.shortLabel && voiceOnly == other.voiceOnly;
}

// Built on the first call and kept for the run; later calls return the same table.
const SpokenFieldTable& DefaultSpokenFieldTable() {
    static const SpokenFieldTable table = BuildDefaultSpokenFieldTable();
    return table;
}

// An out-of-range id gives an empty string instead of indexing past the 17 slots.
const char* SpokenFieldLabel(std::int64_t fieldId) {
    if (fieldId < 0 || fieldId >= static_cast<std::int64_t>(SpokenFieldCount)) {
        return "";
    }
    return DefaultSpokenFieldTable()[static_cast<std::size_t>(fieldId)].label;
}

ColumnOrder DefaultColumnOrder() {
    ColumnOrder order{};
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = static_cast<std::int64_t>(index);
    }
    return order;
}

WorkspaceProfile::WorkspaceProfile() = default;

ApplicationSettings::ApplicationSettings() = default;

// A stored version other than the current one fails even with both flags on, so acceptance of an
// earlier version does not count.
bool AreDisclosuresAccepted(const ApplicationSettings& settings) {
    return settings.consentFlag1 && settings.consentFlag2 &&
           settings.acceptedDisclosureVersion == CurrentDisclosureVersion;
}

// Copies the same seven fields that ApplyTickerConfiguration writes back. The voice id stays
// global and is not part of a ticker's configuration.
TickerConfiguration CaptureTickerConfiguration(const ApplicationSettings& settings) {
    TickerConfiguration configuration;
    configuration.interval = settings.interval;
    configuration.readMode = settings.readMode;
    configuration.decimals = settings.decimals;
    configuration.speakSymbol = settings.speakSymbol;
    configuration.directionalPitch = settings.directionalPitch;
    configuration.spokenFields = settings.spokenFields;
    configuration.columnOrder = settings.columnOrder;
    return configuration;
}

void ApplyTickerConfiguration(const TickerConfiguration& configuration, ApplicationSettings& settings) {
    settings.interval = configuration.interval;
    settings.readMode = configuration.readMode;
    settings.decimals = configuration.decimals;
    settings.speakSymbol = configuration.speakSymbol;
    settings.directionalPitch = configuration.directionalPitch;
    settings.spokenFields = configuration.spokenFields;
    settings.columnOrder = configuration.columnOrder;
}

// Example: 125 passes, 127 fails the step of 5, and 180 fails the maximum of 175.
bool IsValidUiScalePercent(std::int32_t percent) {
    return percent >= MinUiScalePercent && percent <= MaxUiScalePercent && percent % UiScalePercentStep == 0;
}

bool IsValidInterval(std::int32_t interval) {
    return interval >= MinInterval && interval <= MaxInterval;
}

bool IsValidQuotePanelHeight(std::int32_t height) {
    return height >= MinQuotePanelHeight && height <= MaxQuotePanelHeight;
}

// Only the size is checked; any position, including a negative one, passes.
bool IsValidWindowBounds(const WindowBounds& bounds) {
    return bounds.width > 0 && bounds.height > 0;
}

bool IsValidSymbolLength(std::string_view symbol) {
    return !symbol.empty() && symbol.size() <= MaxSymbolLength;
}

bool IsValidUtf8Text(std::string_view text) {
    if (text.size() > MaxVoiceIdBytes || !vantora::broker::IsStrictUtf8(text)) {
        return false;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
        // C2 always leads a pair in strict UTF-8; C2 80-9F are the C1 controls U+0080-U+009F.
        if (byte == 0xC2 && static_cast<unsigned char>(text[index + 1]) < 0xA0) {
            return false;
        }
    }
    return true;
}

// Copies the ids out so the shared distinctness check sees plain numbers. With 17 slots and ids
// below 17, each id 0-16 must appear exactly once.
bool IsValidSpokenFieldTable(const SpokenFieldTable& table) {
    std::array<std::int64_t, SpokenFieldCount> ids{};
    for (std::size_t slot = 0; slot < table.size(); ++slot) {
        ids[slot] = table[slot].fieldId;
    }
    return IsDistinctBelow<SpokenFieldCount>(ids);
}

bool IsValidColumnOrder(const ColumnOrder& order) {
    return IsDistinctBelow<GridColumnCount>(order);
}

bool ValidateTickerConfiguration(const TickerConfiguration& configuration) {
    return IsValidInterval(configuration.interval) && IsValidReadMode(configuration.readMode) &&
           IsValidDecimalPrecision(configuration.decimals) && IsValidSpokenFieldTable(configuration.spokenFields) &&
           IsValidColumnOrder(configuration.columnOrder);
}

// Same rules as the profile ticker check, except that each entry's quote must carry the entry's
// own symbol in place of a configuration check.
bool ValidateWatchlist(const ApplicationSettings& settings) {
    const auto& watchlist = settings.watchlist;
    if (watchlist.size() > MaxWatchlistEntries || watchlist.empty() != settings.activeSymbol.empty()) {
        return false;
    }
    bool activeFound = watchlist.empty();
    for (std::size_t index = 0; index < watchlist.size(); ++index) {
        const WatchlistEntry& entry = watchlist[index];
        if (!IsValidSymbolLength(entry.symbol) || entry.quote.symbol != entry.symbol) {
            return false;
        }
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            if (watchlist[earlier].symbol == entry.symbol) {
                return false;
            }
        }
        activeFound = activeFound || entry.symbol == settings.activeSymbol;
    }
    return activeFound;
}

bool ValidateProfile(const WorkspaceProfile& profile) {
    // With inUse off and withTickers on, the profile is rejected. An unused profile, or one in use
    // without tickers, passes only with no tickers and no active symbol.
    if (!profile.inUse || !profile.withTickers) {
        // Only a profile in use and stored with tickers may carry a ticker list.
        return (profile.inUse || !profile.withTickers) && profile.tickers.empty() && profile.activeSymbol.empty();
    }
    return ValidateProfileTickers(profile);
}

// inUse and withTickers are left as they were.
void CaptureProfilePreferences(const ApplicationSettings& settings, WorkspaceProfile& profile) {
    profile.theme = settings.theme;
    profile.viewMode = settings.viewMode;
    profile.alwaysOnTop = settings.alwaysOnTop;
    profile.columnOrder = settings.columnOrder;
    profile.quotePanelHeight = settings.quotePanelHeight;
    profile.interval = settings.interval;
    profile.readMode = settings.readMode;
    profile.decimals = settings.decimals;
    profile.speakSymbol = settings.speakSymbol;
    profile.directionalPitch = settings.directionalPitch;
    profile.voiceId = settings.voiceId;
    profile.spokenFields = settings.spokenFields;
}
