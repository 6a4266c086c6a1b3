/*
 * Decodes quote members into a DecodedQuote and applies it to a stored Quote. ReadSchwabQuoteSlot
 * runs once per member, marking the slot in slotsRead and recording per field an action (None, Set
 * or Clear) and a value, or a status or time. ApplyDecodedQuote then checks staleness and the
 * High/Low pairs against the values as they would be afterwards, and only then writes fields,
 * status and times. Because every check precedes every write, a refused item leaves the quote and
 * its times unchanged.
 */
#include "broker/schwab/SchwabQuoteFields.h"

#include "broker/JsonReader.h"

namespace vantora::broker {
namespace {

using Action = DecodedQuote::Action;

std::size_t Index(QuoteField field) {
    return static_cast<std::size_t>(field);
}

// A negative or non-numeric value fails; 0 clears the field and a positive value sets it.
bool ReadZeroClearedPrice(std::string_view text, QuoteField field, DecodedQuote& decoded) {
    const auto value = JsonReadDouble(text);
    if (!value || *value < 0.0) {
        return false;
    }
    if (*value == 0.0) {
        decoded.actions[Index(field)] = Action::Clear;
    } else {
        decoded.actions[Index(field)] = Action::Set;
        decoded.values[Index(field)].SetDouble(*value);
    }
    return true;
}

// Unlike the zero-cleared read, 0 leaves the action None, so the stored value survives; negatives
// still fail.
bool ReadPositivePrice(std::string_view text, QuoteField field, DecodedQuote& decoded) {
    const auto value = JsonReadDouble(text);
    if (!value || *value < 0.0) {
        return false;
    }
    if (*value > 0.0) {
        decoded.actions[Index(field)] = Action::Set;
        decoded.values[Index(field)].SetDouble(*value);
    }
    return true;
}

// Sizes arrive in lots; the limit keeps lots * 100 inside 64 bits, e.g. 3 lots set 300 shares, 0
// clears.
bool ReadSizeInLots(std::string_view text, QuoteField field, DecodedQuote& decoded) {
    const auto lots = JsonReadUnsigned(text);
    if (!lots || *lots > MaxSizeInLots) {
        return false;
    }
    if (*lots == 0) {
        decoded.actions[Index(field)] = Action::Clear;
    } else {
        decoded.actions[Index(field)] = Action::Set;
        decoded.values[Index(field)].SetInteger(*lots * SharesPerLot);
    }
    return true;
}

// Only a non-string fails. Texts other than the three known ones set "not reported" under
// NotReported and leave status empty under Unchanged, so the stored status stays.
bool ReadStatus(std::string_view text, UnknownStatusRule rule, DecodedQuote& decoded) {
    const auto status = JsonReadString(text);
    if (!status) {
        return false;
    }
    if (*status == "Normal") {
        decoded.status = TradingStatusTrading;
    } else if (*status == "Halted") {
        decoded.status = TradingStatusHalted;
    } else if (*status == "Closed") {
        decoded.status = TradingStatusClosed;
    } else if (rule == UnknownStatusRule::NotReported) {
        decoded.status = TradingStatusNotReported;
    }
    return true;
}

bool ReadTime(std::string_view text, std::optional<std::uint64_t>& target) {
    target = JsonReadUnsigned(text);
    return target.has_value();
}

// The value after this item: its own when it sets or clears the field, else the stored one.
const QuoteValue* After(const DecodedQuote& decoded, const Quote& quote, QuoteField field) {
    // Clear yields null, as does None with no stored value, so PairInOrder skips the test.
    switch (decoded.actions[Index(field)]) {
    case Action::Set:
        return &decoded.values[Index(field)];
    case Action::Clear:
        return nullptr;
    case Action::None:
        break;
    }
    return quote[field].present ? &quote[field] : nullptr;
}

// Equal high and low pass; e.g. stored High 10 with an item setting Low 11 is refused.
bool PairInOrder(const DecodedQuote& decoded, const Quote& quote, QuoteField high, QuoteField low) {
    const QuoteValue* highValue = After(decoded, quote, high);
    const QuoteValue* lowValue = After(decoded, quote, low);
    return highValue == nullptr || lowValue == nullptr || !(highValue->AsDouble() < lowValue->AsDouble());
}

// Only true when both times exist and the incoming one is strictly earlier; an equal time is not
// stale.
bool IsOlder(const std::optional<std::uint64_t>& incoming, const std::optional<std::uint64_t>& stored) {
    return incoming && stored && *incoming < *stored;
}

// Returns true only when the stored time actually changes, so a re-sent time does not count as a
// change.
bool StoreTime(const std::optional<std::uint64_t>& incoming, std::optional<std::uint64_t>& stored) {
    if (!incoming || stored == incoming) {
        return false;
    }
    stored = incoming;
    return true;
}

}  // namespace

bool ReadSchwabQuoteSlot(SchwabQuoteSlot slot, std::string_view value, UnknownStatusRule statusRule,
                         DecodedQuote& decoded) noexcept {
    // The bit is set before the value is read, so even a member whose read fails marks its slot.
    const auto bit = std::uint32_t{1} << static_cast<unsigned>(slot);
    if ((decoded.slotsRead & bit) != 0) {
        return false;
    }
    decoded.slotsRead |= bit;
    switch (slot) {
    case SchwabQuoteSlot::Bid:
        return ReadZeroClearedPrice(value, QuoteField::Bid, decoded);
    case SchwabQuoteSlot::Ask:
        return ReadZeroClearedPrice(value, QuoteField::Ask, decoded);
    case SchwabQuoteSlot::Last:
        return ReadPositivePrice(value, QuoteField::Last, decoded);
    case SchwabQuoteSlot::BidSize:
        return ReadSizeInLots(value, QuoteField::BidSize, decoded);
    case SchwabQuoteSlot::AskSize:
        return ReadSizeInLots(value, QuoteField::AskSize, decoded);
    // Volume accepts any unsigned value, 0 included, and always sets; it is never cleared.
    case SchwabQuoteSlot::Volume: {
        const auto volume = JsonReadUnsigned(value);
        if (!volume) {
            return false;
        }
        decoded.actions[Index(QuoteField::Volume)] = Action::Set;
        decoded.values[Index(QuoteField::Volume)].SetInteger(*volume);
        return true;
    }
    case SchwabQuoteSlot::High:
        return ReadZeroClearedPrice(value, QuoteField::High, decoded);
    case SchwabQuoteSlot::Low:
        return ReadZeroClearedPrice(value, QuoteField::Low, decoded);
    case SchwabQuoteSlot::PreviousClose:
        return ReadPositivePrice(value, QuoteField::PreviousClose, decoded);
    case SchwabQuoteSlot::FiftyTwoWeekHigh:
        return ReadPositivePrice(value, QuoteField::FiftyTwoWeekHigh, decoded);
    case SchwabQuoteSlot::FiftyTwoWeekLow:
        return ReadPositivePrice(value, QuoteField::FiftyTwoWeekLow, decoded);
    case SchwabQuoteSlot::Status:
        return ReadStatus(value, statusRule, decoded);
    case SchwabQuoteSlot::QuoteTime:
        return ReadTime(value, decoded.quoteTime);
    case SchwabQuoteSlot::TradeTime:
        return ReadTime(value, decoded.tradeTime);
    }
    return false;
}

int ApplyDecodedQuote(const DecodedQuote& decoded, Quote& quote, std::optional<std::uint64_t>& quoteTime,
                      std::optional<std::uint64_t>& tradeTime) noexcept {
    // Either time being older refuses the whole item before anything else is checked.
    if (IsOlder(decoded.quoteTime, quoteTime) || IsOlder(decoded.tradeTime, tradeTime)) {
        return QuoteApplyStale;
    }
    if (!PairInOrder(decoded, quote, QuoteField::High, QuoteField::Low) ||
        !PairInOrder(decoded, quote, QuoteField::FiftyTwoWeekHigh, QuoteField::FiftyTwoWeekLow)) {
        return QuoteApplyInvalidRange;
    }
    bool changed = false;
    for (std::size_t index = 0; index < StoredQuoteFieldCount; ++index) {
        QuoteValue& stored = quote.values[index];
        const auto field = static_cast<QuoteField>(index);
        switch (decoded.actions[index]) {
        case Action::Set: {
            const QuoteValue& incoming = decoded.values[index];
            // Integer fields compare as integers and the rest as doubles, so an identical re-send
            // leaves changed false.
            const bool same = stored.present && (IsIntegerField(field) ? stored.AsInteger() == incoming.AsInteger()
                                                                       : stored.AsDouble() == incoming.AsDouble());
            if (!same) {
                stored = incoming;
                changed = true;
            }
            break;
        }
        case Action::Clear:
            if (stored.present) {
                stored.Clear();
                changed = true;
            }
            break;
        case Action::None:
            break;
        }
    }
    // Status changes only when the item carried one that differs from the stored status.
    if (decoded.status && quote.status != *decoded.status) {
        quote.status = *decoded.status;
        changed = true;
    }
    // StoreTime is left of || so it always runs; reversing the operands would skip storing the
    // time once changed was true.
    changed = StoreTime(decoded.quoteTime, quoteTime) || changed;
    changed = StoreTime(decoded.tradeTime, tradeTime) || changed;
    return changed ? QuoteApplyChanged : QuoteApplyUnchanged;
}

}  // namespace vantora::broker
