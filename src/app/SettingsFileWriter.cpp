/*
 * Renders ApplicationSettings as line-based text and decides whether the settings may be stored at
 * all. Each line starts with a keyword, followed by tokens separated by spaces: decimal numbers,
 * 0/1 flags and quoted strings. LineWriter appends these tokens to one shared output string
 * through chained calls, and End closes the line. SettingsText writes, in order: a header with the
 * format version, the global lines, the selected profile and column order, then one block per
 * profile with its tickers, and finally "end". CanStoreSettings is the check run before rendering.
 */
#include <charconv>

#include "app/SettingsFile.h"
#include "app/SettingsTokens.h"

namespace {

using vantora::broker::IbkrSettingsPortMissing;
using vantora::broker::IbkrSettingsValid;
using vantora::broker::ValidateIbkrConnectionSettings;

// The values of a profile that the reader checks value by value.
bool CanStoreProfile(const WorkspaceProfile& profile) {
    // Every profile passes through here whether or not inUse is set.
    return IsValidColorTheme(profile.theme) && IsValidViewMode(profile.viewMode) &&
           IsValidWindowBounds(profile.currentBounds) && IsValidWindowBounds(profile.fullViewBounds) &&
           IsValidColumnOrder(profile.columnOrder) && IsValidQuotePanelHeight(profile.quotePanelHeight) &&
           IsValidInterval(profile.interval) && IsValidReadMode(profile.readMode) &&
           IsValidDecimalPrecision(profile.decimals) && IsValidUtf8Text(profile.voiceId) &&
           IsValidSpokenFieldTable(profile.spokenFields) && ValidateProfile(profile);
}

// Holds a reference to the output string, so it must not outlive it. Every token except Keyword
// starts with a space, so Keyword has to come first on each line.
class LineWriter {
public:
    explicit LineWriter(std::string& out) : out_(out) {}

    LineWriter& Keyword(std::string_view keyword) {
        out_.append(keyword);
        return *this;
    }
    // 24 bytes hold any 64-bit integer with its sign, which is at most 20 characters. For example,
    // Number(-42) appends " -42".
    template <typename Integer>
    LineWriter& Number(Integer value) {
        char digits[24];
        const auto result = std::to_chars(digits, digits + sizeof(digits), value);
        out_.push_back(' ');
        out_.append(digits, result.ptr);
        return *this;
    }
    // Writes the enumeration's underlying value as a 32-bit signed number.
    template <typename Enumeration>
    LineWriter& Enum(Enumeration value) {
        return Number(static_cast<std::int32_t>(value));
    }
    // Writes only 0 or 1, the two words the token reader's Flag accepts.
    LineWriter& Flag(bool value) {
        out_.append(value ? " 1" : " 0");
        return *this;
    }
    // Always quotes the text, so an empty string becomes "" and text with spaces stays a single
    // token.
    LineWriter& Text(std::string_view text) {
        out_.push_back(' ');
        AppendQuoted(out_, text);
        return *this;
    }
    // Five tokens: x, y, width, height and the maximized flag.
    LineWriter& Bounds(const WindowBounds& bounds) {
        return Number(bounds.x).Number(bounds.y).Number(bounds.width).Number(bounds.height).Flag(bounds.maximized);
    }
    // Writes one number per entry with no count in front. For example, an order of 2, 0, 1 becomes
    // " 2 0 1".
    LineWriter& Columns(const ColumnOrder& order) {
        for (const std::int64_t column : order) {
            Number(static_cast<std::uint64_t>(column));
        }
        return *this;
    }
    // Four tokens: field id, speak, short label and voice only.
    LineWriter& FieldGroup(const SpeechFieldSetting& slot) {
        return Number(static_cast<std::int32_t>(slot.fieldId))
            .Flag(slot.speak)
            .Flag(slot.shortLabel)
            .Flag(slot.voiceOnly);
    }
    void End() { out_.push_back('\n'); }

private:
    std::string& out_;
};

// Writes one "field" line per slot, in table order. These lines carry no owner index, so their
// position in the text decides which section they belong to.
void WriteFieldLines(std::string& out, const SpokenFieldTable& table) {
    for (const SpeechFieldSetting& slot : table) {
        LineWriter line(out);
        line.Keyword("field").FieldGroup(slot).End();
    }
}

// The list line records the ticker count and the active symbol. Each ticker then gets a block:
// profileticker, its field lines, profiletickercolumns and endprofileticker. For profile 1 with
// two tickers, the blocks are tagged "1 0" and then "1 1".
void WriteProfileTickers(std::string& out, std::uint64_t index, const WorkspaceProfile& profile) {
    LineWriter(out)
        .Keyword("profiletickerlist")
        .Number(index)
        .Flag(profile.withTickers)
        .Number(static_cast<std::uint64_t>(profile.tickers.size()))
        .Text(profile.activeSymbol)
        .End();
    for (std::uint64_t position = 0; position < profile.tickers.size(); ++position) {
        const ProfileTicker& ticker = profile.tickers[position];
        const TickerConfiguration& configuration = ticker.configuration;
        LineWriter(out)
            .Keyword("profileticker")
            .Number(index)
            .Number(position)
            .Text(ticker.symbol)
            .Number(configuration.interval)
            .Enum(configuration.readMode)
            .Enum(configuration.decimals)
            .Flag(configuration.speakSymbol)
            .Flag(configuration.directionalPitch)
            .End();
        WriteFieldLines(out, configuration.spokenFields);
        LineWriter(out)
            .Keyword("profiletickercolumns")
            .Number(index)
            .Number(position)
            .Columns(configuration.columnOrder)
            .End();
        LineWriter(out).Keyword("endprofileticker").Number(index).Number(position).End();
    }
}

// Every line repeats the profile index, so each line names the profile it belongs to.
void WriteProfile(std::string& out, std::uint64_t index, const WorkspaceProfile& profile) {
    LineWriter(out)
        .Keyword("profile")
        .Number(index)
        .Flag(profile.inUse)
        .Enum(profile.theme)
        .Enum(profile.viewMode)
        .Flag(profile.alwaysOnTop)
        .Bounds(profile.currentBounds)
        .Bounds(profile.fullViewBounds)
        .End();
    LineWriter(out).Keyword("profilecolumns").Number(index).Columns(profile.columnOrder).End();
    LineWriter(out).Keyword("profilequoteheight").Number(index).Number(profile.quotePanelHeight).End();
    LineWriter(out).Keyword("profileinterval").Number(index).Number(profile.interval).End();
    LineWriter(out)
        .Keyword("profilespeech")
        .Number(index)
        .Enum(profile.readMode)
        .Enum(profile.decimals)
        .Text(profile.voiceId)
        .End();
    LineWriter(out)
        .Keyword("profileaudio")
        .Number(index)
        .Flag(profile.speakSymbol)
        .Flag(profile.directionalPitch)
        .End();
    // Unlike the other field tables, this one puts all slots on a single line, four tokens each,
    // without a count.
    LineWriter fields(out);
    fields.Keyword("profilefields").Number(index);
    for (const SpeechFieldSetting& slot : profile.spokenFields) {
        fields.FieldGroup(slot);
    }
    fields.End();
    WriteProfileTickers(out, index, profile);
}

}  // namespace

// Returns false at the first failed check. Profiles are checked only after all global values pass.
bool CanStoreSettings(const ApplicationSettings& settings) {
    const std::int32_t ibkrCode = ValidateIbkrConnectionSettings(settings.ibkrConnection);
    if (!IsValidColorTheme(settings.theme) || !IsValidUiScalePercent(settings.uiScalePercent) ||
        !IsValidBrokerProvider(settings.brokerProvider) ||
        // A connection without a port yet is stored as it is.
        (ibkrCode != IbkrSettingsValid && ibkrCode != IbkrSettingsPortMissing) ||
        !IsValidQuotePanelHeight(settings.quotePanelHeight) || !IsValidInterval(settings.interval) ||
        !IsValidReadMode(settings.readMode) || !IsValidDecimalPrecision(settings.decimals) ||
        !IsValidViewMode(settings.viewMode) || !IsValidUtf8Text(settings.voiceId) ||
        !IsValidWindowBounds(settings.currentBounds) || !IsValidWindowBounds(settings.fullViewBounds) ||
        !IsValidSpokenFieldTable(settings.spokenFields) || settings.selectedProfile >= WorkspaceProfileCount ||
        !IsValidColumnOrder(settings.columnOrder) || !ValidateWatchlist(settings)) {
        return false;
    }
    for (const WorkspaceProfile& profile : settings.profiles) {
        if (!CanStoreProfile(profile)) {
            return false;
        }
    }
    return true;
}

std::string SettingsText(const ApplicationSettings& settings) {
    std::string out;
    // 16 KiB is only a starting capacity, and the string grows beyond it when needed.
    out.reserve(16 * 1024);
    // The header with the format version always comes first, and "end" always comes last.
    LineWriter(out).Keyword("VantoraSettings").Number(SettingsFormatVersion).End();
    LineWriter(out).Keyword("theme").Enum(settings.theme).End();
    // On this line consentFlag2 is written before consentFlag1.
    LineWriter(out)
        .Keyword("disclaimeracceptance")
        .Number(settings.acceptedDisclosureVersion)
        .Flag(settings.consentFlag2)
        .Flag(settings.consentFlag1)
        .End();
    LineWriter(out).Keyword("uiscalepercent").Number(settings.uiScalePercent).End();
    LineWriter(out).Keyword("loggingenabled").Flag(settings.loggingEnabled).End();
    LineWriter(out).Keyword("brokerprovider").Enum(settings.brokerProvider).End();
    // The port is written as an unsigned 32-bit number.
    LineWriter(out)
        .Keyword("ibkrconnection")
        .Text(settings.ibkrConnection.host)
        .Number(static_cast<std::uint32_t>(settings.ibkrConnection.port))
        .Number(settings.ibkrConnection.clientId)
        .End();
    LineWriter(out).Keyword("quotepanelheight").Number(settings.quotePanelHeight).End();
    LineWriter(out)
        .Keyword("preferences")
        .Number(settings.interval)
        .Enum(settings.readMode)
        .Enum(settings.decimals)
        .Flag(settings.speakSymbol)
        .Flag(settings.directionalPitch)
        .Flag(settings.audioOn)
        .Flag(settings.alwaysOnTop)
        .Enum(settings.viewMode)
        .End();
    LineWriter(out).Keyword("speechvoice").Text(settings.voiceId).End();
    LineWriter(out).Keyword("windowplacement").Bounds(settings.currentBounds).Bounds(settings.fullViewBounds).End();
    WriteFieldLines(out, settings.spokenFields);
    LineWriter(out).Keyword("selectedprofile").Number(settings.selectedProfile).End();
    LineWriter(out).Keyword("columnorder").Columns(settings.columnOrder).End();
    // The loop position is the profile index written on each of that profile's lines.
    for (std::uint64_t index = 0; index < settings.profiles.size(); ++index) {
        WriteProfile(out, index, settings.profiles[index]);
    }
    LineWriter(out).Keyword("end").End();
    return out;
}
