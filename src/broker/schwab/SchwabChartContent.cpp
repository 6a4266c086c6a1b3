/*
 * Decodes one chart item from the streamer into a ChartBar and merges it into the bar stored for
 * that symbol. Members named "1" to "8" map to slots through one of two layouts, which differ only
 * in where the sequence sits. When a symbol's layout is not yet known, DecodeChartContent decodes
 * the item under both layouts on copies and adopts the one reading that alone is accepted.
 * MergeChartBar decides from the chart time and the sequence whether the item is stale, updates
 * the current bar, or starts a new one.
 */
#include "broker/JsonReader.h"
#include "broker/schwab/SchwabStreamerContent.h"

namespace vantora::broker {
namespace {

// The value of each slot is also its bit position in the slotsRead mask, bits 0 to 7.
enum class ChartSlot { Sequence, Open, High, Low, Close, Volume, ChartTime, ChartDay };

// Members "1" to "6" change meaning with the layout; "7" and "8" do not.
std::optional<ChartSlot> ChartSlotOf(std::string_view name, std::uint8_t layout) {
    // Any other name gives nullopt, and the caller skips that member. Example: "2" is index 1,
    // which is Open under the sequence-first layout and High under the sequence-last layout.
    if (name.size() != 1 || name[0] < '1' || name[0] > '8') {
        return std::nullopt;
    }
    static constexpr ChartSlot SequenceFirst[] = {ChartSlot::Sequence,  ChartSlot::Open,    ChartSlot::High,
                                                  ChartSlot::Low,       ChartSlot::Close,   ChartSlot::Volume,
                                                  ChartSlot::ChartTime, ChartSlot::ChartDay};
    static constexpr ChartSlot SequenceLast[] = {ChartSlot::Open,      ChartSlot::High,    ChartSlot::Low,
                                                 ChartSlot::Close,     ChartSlot::Volume,  ChartSlot::Sequence,
                                                 ChartSlot::ChartTime, ChartSlot::ChartDay};
    const auto index = static_cast<std::size_t>(name[0] - '1');
    return layout == ChartLayoutSequenceFirst ? SequenceFirst[index] : SequenceLast[index];
}

bool ReadPositive(std::string_view text, std::optional<double>& target) {
    const auto value = JsonReadDouble(text);
    // Written as !(x > 0) so that NaN is rejected along with zero and negative values. target is
    // set only on success.
    if (!value || !(*value > 0.0)) {
        return false;
    }
    target = value;
    return true;
}

bool ReadChartField(ChartSlot slot, std::string_view text, ChartBar& bar) {
    switch (slot) {
    case ChartSlot::Sequence:
        bar.sequence = JsonReadUnsigned(text);
        return bar.sequence.has_value();
    case ChartSlot::ChartTime:
        bar.chartTime = JsonReadUnsigned(text);
        return bar.chartTime.has_value();
    case ChartSlot::ChartDay:
        bar.chartDay = JsonReadUnsigned(text);
        return bar.chartDay.has_value();
    case ChartSlot::Open:
        return ReadPositive(text, bar.open);
    case ChartSlot::High:
        return ReadPositive(text, bar.high);
    case ChartSlot::Low:
        return ReadPositive(text, bar.low);
    case ChartSlot::Close:
        return ReadPositive(text, bar.close);
    case ChartSlot::Volume: {
        const auto value = JsonReadDouble(text);
        // Unlike the prices, a volume of zero is accepted.
        if (!value || *value < 0.0) {
            return false;
        }
        bar.volume = value;
        return true;
    }
    }
    // Reached only for a value outside the enum.
    return false;
}

// An absent field keeps the value already stored, so a merge goes field by field.
template <typename T>
void TakeIfPresent(const std::optional<T>& from, std::optional<T>& to) {
    if (from) {
        to = from;
    }
}

// Only pairs where both values are present are compared. Example: high 10, low 9 and open 11 is
// inconsistent.
bool IsConsistent(const ChartBar& bar) {
    if (bar.high) {
        if (bar.low && !(*bar.high >= *bar.low)) {
            return false;
        }
        if ((bar.open && *bar.open > *bar.high) || (bar.close && *bar.close > *bar.high)) {
            return false;
        }
    }
    if (bar.low && ((bar.open && *bar.open < *bar.low) || (bar.close && *bar.close < *bar.low))) {
        return false;
    }
    return true;
}

int DecodeChartContentWithSchema(std::string_view item, std::string_view expectedSymbol, std::uint8_t layout,
                                 ChartBar& bar, std::uint8_t& storedLayout, StreamerParseError& error) {
    ChartBar decoded;
    StreamerItemSymbol symbol;
    unsigned slotsRead = 0;
    // Returning false stops ReadContentMembers at the first duplicate slot or unreadable value,
    // after that member's name has been recorded as the error.
    const auto readMember = [&](std::string_view name, std::string_view value) {
        const auto slot = ChartSlotOf(name, layout);
        if (!slot) {
            return true;
        }
        // Example: Open is slot 1, so its bit is 2; a second Open member finds that bit already
        // set.
        const unsigned bit = 1u << static_cast<unsigned>(*slot);
        const bool duplicate = (slotsRead & bit) != 0;
        slotsRead |= bit;
        if (duplicate || !ReadChartField(*slot, value, decoded)) {
            RecordStreamerError(error, duplicate ? StreamerReasonDuplicateField : StreamerReasonInvalidFieldValue,
                                name);
            return false;
        }
        return true;
    };
    if (!ReadContentMembers(item, symbol, error, readMember)) {
        return ContentInvalid;
    }
    if (const int checked = CheckItemSymbol(symbol, expectedSymbol, ContentOtherSymbol, error);
        checked != ItemSymbolMatches) {
        return checked;
    }
    // An item holding only its symbol, or only unknown members, changes nothing.
    if (slotsRead == 0) {
        return ContentNoData;
    }
    const int merged = MergeChartBar(decoded, layout, bar, storedLayout);
    if (merged == ContentInvalid) {
        // Member "7" is the chart time in both layouts, so it is named when neither bar has a
        // time; any other invalid merge is a range error in "1" to "6".
        const bool noTime = !decoded.chartTime && !bar.chartTime;
        RecordStreamerError(error, noTime ? StreamerReasonMissingChartTime : StreamerReasonInvalidRange,
                            noTime ? "7" : "1-6");
    }
    return merged;
}

bool IsAccepted(int result) {
    // Stale counts as accepted, because a reading that decodes consistently but is older is still
    // a valid reading of that layout.
    return result == ContentChanged || result == ContentUnchanged || result == ContentStale;
}

}  // namespace

int MergeChartBar(const ChartBar& decoded, std::uint8_t layout, ChartBar& stored, std::uint8_t& storedLayout) noexcept {
    // A bar needs a chart time from the item or from the stored bar.
    if (!decoded.chartTime && !stored.chartTime) {
        return ContentInvalid;
    }
    bool sameBar = true;
    // An item without a chart time is taken as an update to the stored bar.
    if (decoded.chartTime && stored.chartTime) {
        if (*decoded.chartTime < *stored.chartTime) {
            return ContentStale;
        }
        sameBar = *decoded.chartTime == *stored.chartTime;
    }
    if (sameBar && decoded.sequence && stored.sequence && *decoded.sequence < *stored.sequence) {
        return ContentStale;
    }
    // A newer chart time starts an empty bar, so fields the item does not send are absent.
    // Example: stored time 100 with sequence 5 and an item with time 100 and sequence 4 is stale,
    // while time 101 starts a fresh bar.
    ChartBar merged = sameBar ? stored : ChartBar{};
    TakeIfPresent(decoded.open, merged.open);
    TakeIfPresent(decoded.high, merged.high);
    TakeIfPresent(decoded.low, merged.low);
    TakeIfPresent(decoded.close, merged.close);
    TakeIfPresent(decoded.volume, merged.volume);
    TakeIfPresent(decoded.sequence, merged.sequence);
    TakeIfPresent(decoded.chartTime, merged.chartTime);
    TakeIfPresent(decoded.chartDay, merged.chartDay);
    if (!IsConsistent(merged)) {
        return ContentInvalid;
    }
    // stored and storedLayout change only on Changed; the stale, invalid and unchanged results
    // leave them as they were.
    if (merged == stored && layout == storedLayout) {
        return ContentUnchanged;
    }
    stored = merged;
    storedLayout = layout;
    return ContentChanged;
}

int DecodeChartContent(std::string_view item, std::string_view expectedSymbol, ChartBar& bar, std::uint8_t& layout,
                       StreamerParseError& error) noexcept {
    error = StreamerParseError{};
    if (!CheckContentItemSize(item, error)) {
        return ContentInvalid;
    }
    if (layout == ChartLayoutSequenceFirst || layout == ChartLayoutSequenceLast) {
        // With a known layout, that layout is both the schema to decode with and the layout to
        // store.
        return DecodeChartContentWithSchema(item, expectedSymbol, layout, bar, layout, error);
    }
    // The first bar of a symbol decides its layout: exactly one reading must hold.
    ChartBar firstBar = bar;
    ChartBar lastBar = bar;
    std::uint8_t firstLayout = layout;
    std::uint8_t lastLayout = layout;
    StreamerParseError firstError;
    StreamerParseError lastError;
    const int first =
        DecodeChartContentWithSchema(item, expectedSymbol, ChartLayoutSequenceFirst, firstBar, firstLayout, firstError);
    const int last =
        DecodeChartContentWithSchema(item, expectedSymbol, ChartLayoutSequenceLast, lastBar, lastLayout, lastError);
    if (first == ContentNoData && last == ContentNoData) {
        return ContentNoData;
    }
    if (first == ContentOtherSymbol && last == ContentOtherSymbol) {
        error = firstError;
        return ContentOtherSymbol;
    }
    // Both readings being acceptable means the layout cannot be decided yet, so the item is
    // refused. Example: a member "1" of 0 fails the sequence-last reading, where it is the open
    // and must be positive, which leaves sequence-first as the only reading.
    if (IsAccepted(first) && IsAccepted(last)) {
        RecordStreamerError(error, StreamerReasonAmbiguousChartSchema, "1-6");
        return ContentInvalid;
    }
    if (!IsAccepted(first) && !IsAccepted(last)) {
        // When both readings failed for the same reason on the same member, that error is kept;
        // otherwise the item fits neither layout.
        if (firstError.reason == lastError.reason && firstError.field == lastError.field) {
            error = firstError;
        } else {
            RecordStreamerError(error, StreamerReasonNoCompatibleChartSchema, "1-6");
        }
        return ContentInvalid;
    }
    const bool firstWins = IsAccepted(first);
    const int result = firstWins ? first : last;
    // A stale winner leaves bar and layout untouched, so the layout is fixed by the first accepted
    // item that is not stale.
    if (result == ContentStale) {
        return ContentStale;
    }
    bar = firstWins ? firstBar : lastBar;
    layout = firstWins ? firstLayout : lastLayout;
    return result;
}

}  // namespace vantora::broker
