// Index of this file
// - Line counts and legacy column orders of older versions
// - SettingsParser: columns, spoken-field groups, profiles and their tickers, legacy templates
// - Header and preferences
// - Migrations: profiles, the version-22 watchlist and templates
// - Parse and ParseSettingsText

#include <bitset>
#include <limits>
#include <map>
#include <set>

#include "app/SettingsFile.h"
#include "app/SettingsTokens.h"

namespace {

using vantora::broker::IbkrConnectionSettings;
using vantora::broker::IbkrSettingsPortMissing;
using vantora::broker::IbkrSettingsValid;
using vantora::broker::ValidateIbkrConnectionSettings;

// The column order that files before version 4 used as their default.
constexpr ColumnOrder FormerDefaultColumnOrder{0, 1, 2, 3, 5, 6, 4, 7, 9, 8, 10, 11, 12, 13};

// Upper bound on templatecount, so a file cannot ask for an unbounded number of templates.
constexpr std::uint64_t MaxLegacyTemplates = 4096;

// Field lines per spoken-field table: 15 before version 20, 16 for versions 20 to 23, and 17 from
// version 24, which fits the 17-bit seen sets.
std::size_t FieldLineCount(std::uint32_t version) {
    if (version < 20) {
        return 15;
    }
    return version <= 23 ? 16 : 17;
}

// Reads tokens from in_ in one fixed order. version_, set by the header, decides which sections
// follow. Each reader returns false at the first mismatch and may leave its target partly written,
// so Parse runs on a copy.
class SettingsParser {
public:
    explicit SettingsParser(std::string_view text) : in_(text) {}

    bool Parse(ApplicationSettings& settings);

private:
    // Accepts only 0..maximum before the cast; for a maximum of 2, a stored 3 fails.
    template <typename Enumeration>
    bool EnumIn(std::int32_t maximum, Enumeration& value) {
        std::int32_t raw = 0;
        if (!in_.Signed32In(0, maximum, raw)) {
            return false;
        }
        value = static_cast<Enumeration>(raw);
        return true;
    }

    // The next number must equal `expected`. Profile 2's lines must carry 2, and tickers must come
    // in position order.
    bool Index(std::uint64_t expected) {
        std::uint64_t value = 0;
        return in_.Unsigned(std::numeric_limits<std::uint64_t>::max(), value) && value == expected;
    }

    // Reads into a local and writes `bounds` only when all five values read and the whole
    // rectangle is valid.
    bool Bounds(WindowBounds& bounds) {
        WindowBounds read;
        if (!in_.Signed32(read.x) || !in_.Signed32(read.y) || !in_.Signed32(read.width) || !in_.Signed32(read.height) ||
            !in_.Flag(read.maximized) || !IsValidWindowBounds(read)) {
            return false;
        }
        bounds = read;
        return true;
    }

    bool Symbol(std::string& symbol) { return in_.String(symbol) && IsValidSymbolLength(symbol); }

    bool ReadColumnIndices(ColumnOrder& order);
    bool ReadColumnOrder(std::string_view keyword, ColumnOrder& order);
    bool ReadFieldGroup(std::size_t slot, std::size_t lineCount, bool withShortAndVoiceOnly, std::bitset<17>& seen,
                        SpokenFieldTable& table);
    bool ReadFieldLines(SpokenFieldTable& table);
    bool ReadProfileFields(std::uint64_t index, SpokenFieldTable& table);
    bool ReadProfile(std::uint64_t index, WorkspaceProfile& profile);
    bool ReadProfileTickers(std::uint64_t index, WorkspaceProfile& profile);
    bool ReadLegacyTemplate(std::string& symbol, TickerConfiguration& configuration);
    bool ReadHeaderAndPreferences(ApplicationSettings& settings);
    bool ReadWatchlist(std::vector<std::string>& symbols, std::string& activeSymbol);
    bool ReadTemplates(std::map<std::string, TickerConfiguration>& templates);
    void MigrateProfiles(ApplicationSettings& settings) const;

    SettingsTokenReader in_;
    std::uint32_t version_ = 0;
};

// Each index must lie in 0..GridColumnCount-1, then the full order must pass IsValidColumnOrder.
// `order` is untouched on failure.
bool SettingsParser::ReadColumnIndices(ColumnOrder& order) {
    ColumnOrder read{};
    for (std::int64_t& column : read) {
        std::uint64_t value = 0;
        if (!in_.Unsigned(GridColumnCount - 1, value)) {
            return false;
        }
        column = static_cast<std::int64_t>(value);
    }
    if (!IsValidColumnOrder(read)) {
        return false;
    }
    order = read;
    return true;
}

bool SettingsParser::ReadColumnOrder(std::string_view keyword, ColumnOrder& order) {
    return in_.Keyword(keyword) && ReadColumnIndices(order);
}

// The id must lie in 0..lineCount-1 and not repeat within one table; with 16 lines, id 16 or a
// second id 4 is refused. The label always comes from the id, not from the file.
bool SettingsParser::ReadFieldGroup(std::size_t slot, std::size_t lineCount, bool withShortAndVoiceOnly,
                                    std::bitset<17>& seen, SpokenFieldTable& table) {
    std::int32_t id = 0;
    SpeechFieldSetting setting;
    if (!in_.Signed32In(0, static_cast<std::int32_t>(lineCount) - 1, id) || seen.test(static_cast<std::size_t>(id)) ||
        !in_.Flag(setting.speak)) {
        return false;
    }
    // Without these flags, as in version 13, they keep the defaults of a new SpeechFieldSetting.
    if (withShortAndVoiceOnly && !(in_.Flag(setting.shortLabel) && in_.Flag(setting.voiceOnly))) {
        return false;
    }
    seen.set(static_cast<std::size_t>(id));
    setting.fieldId = id;
    setting.label = SpokenFieldLabel(id);
    table[slot] = setting;
    return true;
}

// Starts from the default table, so slots at or past lineCount keep their defaults. Each line
// starts with the "field" keyword.
bool SettingsParser::ReadFieldLines(SpokenFieldTable& table) {
    table = DefaultSpokenFieldTable();
    const std::size_t lineCount = FieldLineCount(version_);
    std::bitset<17> seen;
    for (std::size_t slot = 0; slot < lineCount; ++slot) {
        // Version 13 stored only the id and the speak flag.
        if (!in_.Keyword("field") || !ReadFieldGroup(slot, lineCount, version_ != 13, seen, table)) {
            return false;
        }
    }
    return true;
}

// One "profilefields" keyword and index, then every group with no keyword of its own and always
// with both extra flags.
bool SettingsParser::ReadProfileFields(std::uint64_t index, SpokenFieldTable& table) {
    table = DefaultSpokenFieldTable();
    if (!in_.Keyword("profilefields") || !Index(index)) {
        return false;
    }
    const std::size_t lineCount = FieldLineCount(version_);
    std::bitset<17> seen;
    for (std::size_t slot = 0; slot < lineCount; ++slot) {
        if (!ReadFieldGroup(slot, lineCount, true, seen, table)) {
            return false;
        }
    }
    return true;
}

// Sections by version: columns from 2, quote height from 6, interval and field table from 19,
// speech from 21, audio only in 25, tickers from 23. Tickers and the active symbol are cleared
// first, so older files leave none.
bool SettingsParser::ReadProfile(std::uint64_t index, WorkspaceProfile& profile) {
    profile.withTickers = false;
    profile.tickers.clear();
    profile.activeSymbol.clear();
    if (!in_.Keyword("profile") || !Index(index) || !in_.Flag(profile.inUse) || !EnumIn(1, profile.theme) ||
        !EnumIn(1, profile.viewMode) || !in_.Flag(profile.alwaysOnTop) || !Bounds(profile.currentBounds) ||
        !Bounds(profile.fullViewBounds)) {
        return false;
    }
    if (version_ >= 2 && !(in_.Keyword("profilecolumns") && Index(index) && ReadColumnIndices(profile.columnOrder))) {
        return false;
    }
    if (version_ <= 5) {
        profile.quotePanelHeight = DefaultQuotePanelHeight;
        return true;
    }
    if (!in_.Keyword("profilequoteheight") || !Index(index) ||
        !in_.Signed32In(MinQuotePanelHeight, MaxQuotePanelHeight, profile.quotePanelHeight)) {
        return false;
    }
    if (version_ <= 18) {
        return true;
    }
    if (!in_.Keyword("profileinterval") || !Index(index) ||
        !in_.Signed32In(MinInterval, MaxInterval, profile.interval)) {
        return false;
    }
    if (version_ >= 21 &&
        !(in_.Keyword("profilespeech") && Index(index) && EnumIn(2, profile.readMode) && EnumIn(2, profile.decimals) &&
          in_.String(profile.voiceId) && IsValidUtf8Text(profile.voiceId))) {
        return false;
    }
    // 25 is the newest version accepted, so this is the only version with profileaudio.
    if (version_ == 25 && !(in_.Keyword("profileaudio") && Index(index) && in_.Flag(profile.speakSymbol) &&
                            in_.Flag(profile.directionalPitch))) {
        return false;
    }
    if (!ReadProfileFields(index, profile.spokenFields)) {
        return false;
    }
    return version_ < 23 || ReadProfileTickers(index, profile);
}

bool SettingsParser::ReadProfileTickers(std::uint64_t index, WorkspaceProfile& profile) {
    bool withTickers = false;
    std::uint64_t count = 0;
    std::string activeSymbol;
    if (!in_.Keyword("profiletickerlist") || !Index(index) || !in_.Flag(withTickers) ||
        !in_.Unsigned(MaxProfileTickers, count) || !in_.String(activeSymbol)) {
        return false;
    }
    // With tickers, count 0 must go with an empty active symbol and a nonzero count with a set
    // one. Without tickers, both must be empty. For example, withTickers with count 3 and an empty
    // active symbol is refused.
    if (withTickers ? (count == 0) != activeSymbol.empty() : (count != 0 || !activeSymbol.empty())) {
        return false;
    }
    std::vector<ProfileTicker> tickers;
    std::set<std::string> symbols;
    for (std::uint64_t position = 0; position < count; ++position) {
        ProfileTicker ticker;
        TickerConfiguration& configuration = ticker.configuration;
        // Each ticker spans profileticker, profiletickercolumns and endprofileticker lines, each
        // repeating the profile index and position. The set refuses a repeated symbol.
        if (!in_.Keyword("profileticker") || !Index(index) || !Index(position) || !Symbol(ticker.symbol) ||
            !symbols.insert(ticker.symbol).second ||
            !in_.Signed32In(MinInterval, MaxInterval, configuration.interval) || !EnumIn(2, configuration.readMode) ||
            !EnumIn(2, configuration.decimals) || !in_.Flag(configuration.speakSymbol) ||
            !in_.Flag(configuration.directionalPitch) || !ReadFieldLines(configuration.spokenFields) ||
            !in_.Keyword("profiletickercolumns") || !Index(index) || !Index(position) ||
            !ReadColumnIndices(configuration.columnOrder) || !in_.Keyword("endprofileticker") || !Index(index) ||
            !Index(position) || !ValidateTickerConfiguration(configuration)) {
            return false;
        }
        tickers.push_back(std::move(ticker));
    }
    // Written into the profile only after every ticker has read, and then the whole profile must
    // pass ValidateProfile.
    profile.withTickers = withTickers;
    profile.tickers = std::move(tickers);
    profile.activeSymbol = std::move(activeSymbol);
    return ValidateProfile(profile);
}

// Starts from a default configuration. A version-7-or-older template carries one extra flag that
// is read and dropped, and column orders appear from version 10.
bool SettingsParser::ReadLegacyTemplate(std::string& symbol, TickerConfiguration& configuration) {
    configuration = TickerConfiguration{};
    bool discarded = false;
    if (!in_.Keyword("template") || !Symbol(symbol) ||
        !in_.Signed32In(MinInterval, MaxInterval, configuration.interval) || !EnumIn(2, configuration.readMode) ||
        !EnumIn(2, configuration.decimals) || (version_ <= 7 && !in_.Flag(discarded)) ||
        !in_.Flag(configuration.speakSymbol) || !in_.Flag(configuration.directionalPitch) ||
        !ReadFieldLines(configuration.spokenFields)) {
        return false;
    }
    if (version_ >= 10 && !ReadColumnOrder("templatecolumns", configuration.columnOrder)) {
        return false;
    }
    return in_.Keyword("endtemplate") && ValidateTickerConfiguration(configuration);
}

// The header keyword, then a version within 1..25; every later branch depends on it.
bool SettingsParser::ReadHeaderAndPreferences(ApplicationSettings& settings) {
    if (!in_.Keyword("VantoraSettings") || !in_.Unsigned32(version_) || version_ < OldestSettingsFormatVersion ||
        version_ > SettingsFormatVersion) {
        return false;
    }
    if (!in_.Keyword("theme") || !EnumIn(1, settings.theme)) {
        return false;
    }
    // Cleared so that only a version-25 file restores an acceptance.
    settings.consentFlag1 = false;
    settings.consentFlag2 = false;
    settings.acceptedDisclosureVersion = 0;
    bool discarded = false;
    if (version_ == 25) {
        // The file stores consentFlag2 before consentFlag1.
        if (!in_.Keyword("disclaimeracceptance") || !in_.Unsigned32(settings.acceptedDisclosureVersion) ||
            !in_.Flag(settings.consentFlag2) || !in_.Flag(settings.consentFlag1)) {
            return false;
        }
    } else if (version_ >= 9 && !(in_.Keyword("riskdisclaimeraccepted") && in_.Flag(discarded))) {
        return false;  // an older acceptance is asked again
    }

    // Each field is reset before its version check, so an older file yields the default rather
    // than whatever the copy held.
    settings.uiScalePercent = DefaultUiScalePercent;
    if (version_ >= 5 && !(in_.Keyword("uiscalepercent") && in_.Signed32(settings.uiScalePercent) &&
                           IsValidUiScalePercent(settings.uiScalePercent))) {
        return false;
    }
    settings.loggingEnabled = false;
    if (version_ >= 11 && !(in_.Keyword("loggingenabled") && in_.Flag(settings.loggingEnabled))) {
        return false;
    }
    settings.loggingActive = false;
    settings.loggingStatusText.clear();
    settings.brokerProvider = BrokerProvider::Alpaca;
    if (version_ >= 12 && !(in_.Keyword("brokerprovider") && EnumIn(2, settings.brokerProvider))) {
        return false;
    }

    settings.ibkrConnection = IbkrConnectionSettings{};
    // Present in version 15 and from version 17, not in 16.
    if (version_ == 15 || version_ >= 17) {
        IbkrConnectionSettings connection;
        std::uint32_t port = 0;
        if (!in_.Keyword("ibkrconnection") || !in_.String(connection.host) || !in_.Unsigned32(port) ||
            !in_.Signed32(connection.clientId)) {
            return false;
        }
        // A port beyond the signed range turns negative here and is refused as out of range.
        connection.port = static_cast<std::int32_t>(port);
        const std::int32_t code = ValidateIbkrConnectionSettings(connection);
        // A missing port is accepted; every other validation failure rejects the file.
        if (code != IbkrSettingsValid && code != IbkrSettingsPortMissing) {
            return false;
        }
        settings.ibkrConnection = std::move(connection);
    }

    settings.voiceId.clear();
    // Files up to version 5 end here, with no preferences, placement or field lines; those fields
    // keep what the copy held.
    if (version_ <= 5) {
        settings.quotePanelHeight = DefaultQuotePanelHeight;
        return true;
    }
    if (!in_.Keyword("quotepanelheight") ||
        !in_.Signed32In(MinQuotePanelHeight, MaxQuotePanelHeight, settings.quotePanelHeight)) {
        return false;
    }
    if (!in_.Keyword("preferences") || !in_.Signed32In(MinInterval, MaxInterval, settings.interval) ||
        !EnumIn(2, settings.readMode) || !EnumIn(2, settings.decimals) || (version_ <= 7 && !in_.Flag(discarded)) ||
        !in_.Flag(settings.speakSymbol) || !in_.Flag(settings.directionalPitch) || !in_.Flag(settings.audioOn) ||
        !in_.Flag(settings.alwaysOnTop)) {
        return false;
    }
    // Version 6 stores no view mode and always opens in full view.
    if (version_ == 6) {
        settings.viewMode = ViewMode::Full;
    } else if (!EnumIn(1, settings.viewMode)) {
        return false;
    }
    if (version_ >= 18 &&
        !(in_.Keyword("speechvoice") && in_.String(settings.voiceId) && IsValidUtf8Text(settings.voiceId))) {
        return false;
    }
    if (version_ >= 7) {
        if (!in_.Keyword("windowplacement") || !Bounds(settings.currentBounds) || !Bounds(settings.fullViewBounds)) {
            return false;
        }
        // Only set, never cleared, so files before version 7 keep the copy's value.
        settings.placementLoaded = true;
    }
    return ReadFieldLines(settings.spokenFields);
}

// Fills profile fields that older versions did not store, copying them from the globals read in
// the header. Before version 25, the active ticker's speak-symbol and pitch flags win over the
// globals when that ticker exists.
void SettingsParser::MigrateProfiles(ApplicationSettings& settings) const {
    for (WorkspaceProfile& profile : settings.profiles) {
        if (version_ < 25) {
            profile.speakSymbol = settings.speakSymbol;
            profile.directionalPitch = settings.directionalPitch;
            for (const ProfileTicker& ticker : profile.tickers) {
                if (ticker.symbol == profile.activeSymbol) {
                    profile.speakSymbol = ticker.configuration.speakSymbol;
                    profile.directionalPitch = ticker.configuration.directionalPitch;
                }
            }
        }
        if (version_ < 19) {
            profile.interval = settings.interval;
            profile.spokenFields = settings.spokenFields;
        }
        if (version_ < 21) {
            profile.readMode = settings.readMode;
            profile.decimals = settings.decimals;
            profile.voiceId = settings.voiceId;
        }
        // A profile or global order equal to the old default moves to the current default; a
        // custom order stays.
        if (version_ < 4 && profile.columnOrder == FormerDefaultColumnOrder) {
            profile.columnOrder = DefaultColumnOrder();
        }
    }
    if (version_ < 4 && settings.columnOrder == FormerDefaultColumnOrder) {
        settings.columnOrder = DefaultColumnOrder();
    }
}

// Only version 22 has a watchlist. Repeated symbols are refused, and the active symbol must be one
// of the symbols, or empty when there are none.
bool SettingsParser::ReadWatchlist(std::vector<std::string>& symbols, std::string& activeSymbol) {
    std::uint64_t count = 0;
    if (!in_.Keyword("watchlistcount") || !in_.Unsigned(MaxWatchlistEntries, count)) {
        return false;
    }
    for (std::uint64_t position = 0; position < count; ++position) {
        std::string symbol;
        if (!in_.Keyword("watchlistsymbol") || !Index(position) || !Symbol(symbol)) {
            return false;
        }
        for (const std::string& earlier : symbols) {
            if (earlier == symbol) {
                return false;
            }
        }
        symbols.push_back(std::move(symbol));
    }
    if (!in_.Keyword("activewatchlistsymbol") || !in_.String(activeSymbol)) {
        return false;
    }
    if (symbols.empty()) {
        return activeSymbol.empty();
    }
    for (const std::string& symbol : symbols) {
        if (symbol == activeSymbol) {
            return true;
        }
    }
    return false;
}

// A second template for the same symbol fails the file.
bool SettingsParser::ReadTemplates(std::map<std::string, TickerConfiguration>& templates) {
    std::uint64_t count = 0;
    if (!in_.Keyword("templatecount") || !in_.Unsigned(MaxLegacyTemplates, count)) {
        return false;
    }
    for (std::uint64_t position = 0; position < count; ++position) {
        std::string symbol;
        TickerConfiguration configuration;
        if (!ReadLegacyTemplate(symbol, configuration) ||
            !templates.emplace(std::move(symbol), std::move(configuration)).second) {
            return false;
        }
    }
    return true;
}

// The watchlist of version 22 moves into the selected profile, with each symbol's template.
void AdoptLegacyWatchlist(ApplicationSettings& settings, const std::vector<std::string>& symbols,
                          const std::string& activeSymbol,
                          const std::map<std::string, TickerConfiguration>& templates) {
    // An unused selected profile is first taken into use with the global preferences and window
    // bounds. Its ticker list is then replaced, and each symbol gets its template, or a
    // configuration captured from the globals.
    WorkspaceProfile& profile = settings.profiles[settings.selectedProfile];
    if (!profile.inUse) {
        profile.inUse = true;
        CaptureProfilePreferences(settings, profile);
        profile.currentBounds = settings.currentBounds;
        profile.fullViewBounds = settings.fullViewBounds;
    }
    const TickerConfiguration fromGlobals = CaptureTickerConfiguration(settings);
    profile.withTickers = true;
    profile.tickers.clear();
    for (const std::string& symbol : symbols) {
        const auto found = templates.find(symbol);
        profile.tickers.push_back(ProfileTicker{symbol, found != templates.end() ? found->second : fromGlobals});
    }
    profile.activeSymbol = activeSymbol;
}

// Sections must come in this order: header and preferences, selected profile, column order from
// version 2, every profile, then the version-22 watchlist and templates up to version 22, and
// finally "end".
bool SettingsParser::Parse(ApplicationSettings& settings) {
    if (!ReadHeaderAndPreferences(settings)) {
        return false;
    }
    if (!in_.Keyword("selectedprofile") || !in_.Unsigned(WorkspaceProfileCount - 1, settings.selectedProfile)) {
        return false;
    }
    if (version_ >= 2 && !ReadColumnOrder("columnorder", settings.columnOrder)) {
        return false;
    }
    for (std::uint64_t index = 0; index < settings.profiles.size(); ++index) {
        if (!ReadProfile(index, settings.profiles[index])) {
            return false;
        }
    }
    // Runs before the watchlist is adopted, so a version-22 profile gets its speak and pitch flags
    // from the globals, not from the adopted tickers.
    MigrateProfiles(settings);

    std::vector<std::string> watchlistSymbols;
    std::string activeSymbol;
    if (version_ == 22 && !ReadWatchlist(watchlistSymbols, activeSymbol)) {
        return false;
    }
    std::map<std::string, TickerConfiguration> templates;
    if (version_ <= 22 && !ReadTemplates(templates)) {
        return false;
    }
    // An empty watchlist leaves the selected profile as it was; templates from files without a
    // watchlist are read and dropped.
    if (!watchlistSymbols.empty()) {
        AdoptLegacyWatchlist(settings, watchlistSymbols, activeSymbol, templates);
    }
    // Nothing may follow the "end" keyword.
    return in_.Keyword("end") && in_.AtEnd();
}

}  // namespace

// Parses into a copy and assigns it only on success, so a failure leaves `settings` unchanged. The
// watchlist, active symbol and ticker input come back empty, since the parser never writes them.
int ParseSettingsText(std::string_view text, ApplicationSettings& settings) {
    ApplicationSettings copy = settings;
    copy.watchlist.clear();
    copy.activeSymbol.clear();
    copy.tickerInput.fill('\0');
    SettingsParser parser(text);
    if (!parser.Parse(copy)) {
        return SettingsFileInvalid;
    }
    settings = std::move(copy);
    return SettingsLoaded;
}
