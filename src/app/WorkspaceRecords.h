#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broker/MarketData.h"
#include "broker/ibkr/IbkrConnectionSettings.h"

// The in-memory workspace: watchlist, global preferences, placement, provider choice and the twelve
// profiles bound to F1-F12. Owned by the UI thread.

enum class ColorTheme : std::int32_t { Dark = 0, Light = 1 };
enum class ViewMode : std::int32_t { Full = 0, Strip = 1 };
enum class ReadMode : std::int32_t { FullWords = 0, Abbreviated = 1, RawData = 2 };
enum class DecimalPrecision : std::int32_t { Full = 0, TwoDecimals = 1, OneDecimal = 2 };
enum class BrokerProvider : std::int32_t { Alpaca = 0, CharlesSchwab = 1, InteractiveBrokers = 2 };

bool IsValidColorTheme(ColorTheme theme);
bool IsValidViewMode(ViewMode mode);
bool IsValidReadMode(ReadMode mode);
bool IsValidDecimalPrecision(DecimalPrecision precision);
bool IsValidBrokerProvider(BrokerProvider provider);

inline constexpr std::size_t MaxWatchlistEntries = 30;
inline constexpr std::size_t MaxProfileTickers = 30;
inline constexpr std::size_t MaxSymbolLength = 15;
inline constexpr std::size_t WorkspaceProfileCount = 12;
inline constexpr std::size_t SpokenFieldCount = 17;
inline constexpr std::size_t GridColumnCount = 14;
inline constexpr std::size_t TickerInputSize = 16;
inline constexpr std::size_t MaxVoiceIdBytes = 2048;

inline constexpr std::int32_t MinInterval = 1;
inline constexpr std::int32_t MaxInterval = 900;
inline constexpr std::int32_t DefaultInterval = 1;
inline constexpr std::int32_t MinQuotePanelHeight = 160;
inline constexpr std::int32_t MaxQuotePanelHeight = 520;
inline constexpr std::int32_t DefaultQuotePanelHeight = 220;
inline constexpr std::int32_t MinUiScalePercent = 100;
inline constexpr std::int32_t MaxUiScalePercent = 175;
inline constexpr std::int32_t UiScalePercentStep = 5;
inline constexpr std::int32_t DefaultUiScalePercent = 125;
inline constexpr std::int32_t DefaultWindowWidth = 1480;
inline constexpr std::int32_t DefaultWindowHeight = 900;

// Both consent flags and this version mean the required disclosures were accepted.
inline constexpr std::uint32_t CurrentDisclosureVersion = 20261005;

struct WindowBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = DefaultWindowWidth;
    std::int32_t height = DefaultWindowHeight;
    bool maximized = false;

    bool operator==(const WindowBounds&) const = default;
};

// One slot of a spoken-field table; the slot order is the speaking order.
struct SpeechFieldSetting {
    std::int64_t fieldId = 0;  // a QuoteField id 0-16
    const char* label = "";    // static text from the default table, never from the settings file
    bool speak = false;        // the field is announced
    bool shortLabel = false;   // read with its abbreviated label even in "Full words"
    bool voiceOnly = false;    // the value is read without a label

    bool operator==(const SpeechFieldSetting& other) const;
};

using SpokenFieldTable = std::array<SpeechFieldSetting, SpokenFieldCount>;
// The quote grid's 14 columns in display order.
using ColumnOrder = std::array<std::int64_t, GridColumnCount>;

// Ids 0-16 in ascending order with their labels, every flag off.
const SpokenFieldTable& DefaultSpokenFieldTable();
// The default table's label for a field id; "" outside 0-16.
const char* SpokenFieldLabel(std::int64_t fieldId);
ColumnOrder DefaultColumnOrder();

struct TickerConfiguration {
    std::int32_t interval = DefaultInterval;  // seconds between announcements, 1-900
    ReadMode readMode = ReadMode::FullWords;
    DecimalPrecision decimals = DecimalPrecision::Full;
    bool speakSymbol = true;
    bool directionalPitch = true;
    SpokenFieldTable spokenFields = DefaultSpokenFieldTable();
    ColumnOrder columnOrder = DefaultColumnOrder();

    bool operator==(const TickerConfiguration&) const = default;
};

struct WatchlistEntry {
    std::string symbol;  // 1-15 characters, equal to the quote's symbol
    vantora::broker::Quote quote;
    TickerConfiguration configuration;
    std::uint64_t updateCounter = 0;     // snapshots applied to the entry
    std::uint32_t changedFieldMask = 0;  // bit n: QuoteField n changed in the last applied update
    bool halted = false;
};

struct ProfileTicker {
    std::string symbol;  // 1-15 characters
    TickerConfiguration configuration;

    bool operator==(const ProfileTicker&) const = default;
};

// One saved layout; slot 0 is F1.
struct WorkspaceProfile {
    WorkspaceProfile();

    bool inUse = false;
    ColorTheme theme = ColorTheme::Dark;
    ViewMode viewMode = ViewMode::Full;
    bool alwaysOnTop = false;
    WindowBounds currentBounds;   // placement in the profile's own view mode
    WindowBounds fullViewBounds;  // where the strip view returns to
    ColumnOrder columnOrder = DefaultColumnOrder();
    std::int32_t quotePanelHeight = DefaultQuotePanelHeight;
    std::int32_t interval = DefaultInterval;
    ReadMode readMode = ReadMode::FullWords;
    DecimalPrecision decimals = DecimalPrecision::Full;
    bool speakSymbol = true;
    bool directionalPitch = true;
    std::string voiceId;
    SpokenFieldTable spokenFields = DefaultSpokenFieldTable();
    bool withTickers = false;
    std::vector<ProfileTicker> tickers;  // at most 30
    std::string activeSymbol;            // active ticker when the profile is loaded

    bool operator==(const WorkspaceProfile&) const = default;
};

struct ApplicationSettings {
    ApplicationSettings();

    std::array<char, TickerInputSize> tickerInput{};  // transient: the command bar's symbol field
    std::string activeSymbol;                         // transient
    std::vector<WatchlistEntry> watchlist;            // transient, at most 30
    std::int32_t interval = DefaultInterval;
    ColorTheme theme = ColorTheme::Dark;
    bool consentFlag1 = false;
    bool consentFlag2 = false;
    std::uint32_t acceptedDisclosureVersion = 0;
    std::int32_t uiScalePercent = DefaultUiScalePercent;
    bool loggingEnabled = false;
    bool loggingActive = false;     // transient: the diagnostic log is running
    std::string loggingStatusText;  // transient
    BrokerProvider brokerProvider = BrokerProvider::Alpaca;
    vantora::broker::IbkrConnectionSettings ibkrConnection;
    ViewMode viewMode = ViewMode::Full;
    bool placementLoaded = false;  // transient: the bounds came from the file or were captured since
    WindowBounds currentBounds;    // placement in the current view mode
    WindowBounds fullViewBounds;   // where the strip view returns to
    ReadMode readMode = ReadMode::FullWords;
    DecimalPrecision decimals = DecimalPrecision::Full;
    vantora::broker::ConnectionState connectionState = vantora::broker::ConnectionStateNotConfigured;  // transient
    std::string statusText;                                                                            // transient
    bool awaitingFreshData = false;                                                                    // transient
    bool speakSymbol = true;
    bool directionalPitch = true;
    bool audioOn = true;
    std::string voiceId;
    bool alwaysOnTop = false;
    ColumnOrder columnOrder = DefaultColumnOrder();
    std::int32_t quotePanelHeight = DefaultQuotePanelHeight;
    SpokenFieldTable spokenFields = DefaultSpokenFieldTable();
    std::array<WorkspaceProfile, WorkspaceProfileCount> profiles;
    std::uint64_t selectedProfile = 0;  // 0-11
};

// Both consent flags on and the current disclosure version accepted.
bool AreDisclosuresAccepted(const ApplicationSettings& settings);

// The settings' per-ticker values as a ticker's configuration, and back.
// The workspace's look and speech preferences as a profile keeps them: theme, view mode,
// always-on-top, columns, quote panel height, interval, read mode, decimals, the symbol and pitch
// options, voice and spoken fields. Placement and tickers are the caller's.
void CaptureProfilePreferences(const ApplicationSettings& settings, WorkspaceProfile& profile);
TickerConfiguration CaptureTickerConfiguration(const ApplicationSettings& settings);
void ApplyTickerConfiguration(const TickerConfiguration& configuration, ApplicationSettings& settings);

// Validity checks shared by the settings file and the views.
bool IsValidUiScalePercent(std::int32_t percent);
bool IsValidInterval(std::int32_t interval);
bool IsValidQuotePanelHeight(std::int32_t height);
bool IsValidWindowBounds(const WindowBounds& bounds);
bool IsValidSymbolLength(std::string_view symbol);
// Strict UTF-8 of at most 2048 bytes without control characters (the voice id check).
bool IsValidUtf8Text(std::string_view text);
// Ids each at most 16 and pairwise different.
bool IsValidSpokenFieldTable(const SpokenFieldTable& table);
// A permutation of 0-13.
bool IsValidColumnOrder(const ColumnOrder& order);
bool ValidateTickerConfiguration(const TickerConfiguration& configuration);
bool ValidateWatchlist(const ApplicationSettings& settings);
bool ValidateProfile(const WorkspaceProfile& profile);
