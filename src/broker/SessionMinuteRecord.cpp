/*
 * Keeps one symbol's per-minute high and low for the premarket and opening-range windows of a
 * single New York session, and derives five session fields of a Quote from them. Minute bars and
 * trades all go through RecordMinuteRange. It validates the input, moves to a later session
 * through Reset (which clears those fields), writes the daily open at 09:30, updates one slot,
 * then republishes the extremes of that slot's whole window. Each call reports whether the quote
 * changed or stayed the same, or whether the input was rejected. Input dated before the current
 * session is ignored, so a session never rolls back.
 */
#include "broker/SessionMinuteRecord.h"

#include <algorithm>

namespace vantora::broker {
namespace {

// The quote fields Reset clears on a new session; these are the only fields RecordMinuteRange
// writes.
constexpr QuoteField SessionFields[] = {QuoteField::PremarketHigh, QuoteField::PremarketLow,
                                        QuoteField::OpeningRangeHigh, QuoteField::OpeningRangeLow,
                                        QuoteField::DailyOpen};

// Rejects dates IsValidNewYorkDate refuses and out-of-range clock values; a second of 60 is
// refused too.
bool IsValidTime(const NewYorkDateTime& time) {
    return IsValidNewYorkDate(time.Date()) && time.hour <= 23 && time.minute <= 59 && time.second <= 59;
}

// Exact comparison, so writing a value the field already holds is reported as unchanged.
bool HoldsDouble(const Quote& quote, QuoteField field, double value) {
    return quote[field].present && quote[field].AsDouble() == value;
}

// Highest high and lowest low of the group's present slots into the quote's two fields.
template <std::size_t Count>
QuoteUpdateResult PublishGroup(const std::array<MinuteRange, Count>& slots, QuoteField highField, QuoteField lowField,
                               Quote& quote) {
    // Only called right after a slot of this group was marked present, so high and low are always
    // set when the loop ends.
    std::optional<double> high;
    std::optional<double> low;
    for (const MinuteRange& slot : slots) {
        if (slot.present) {
            high = high ? std::max(*high, slot.high) : slot.high;
            low = low ? std::min(*low, slot.low) : slot.low;
        }
    }
    // Unchanged only when both fields already match; otherwise both are rewritten, even if only
    // one differs.
    if (HoldsDouble(quote, highField, *high) && HoldsDouble(quote, lowField, *low)) {
        return QuoteUpdateUnchanged;
    }
    quote[highField].SetDouble(*high);
    quote[lowField].SetDouble(*low);
    return QuoteUpdateChanged;
}

}  // namespace

QuoteUpdateResult SessionMinuteRecord::RecordMinuteRange(SessionMinuteRecord& record, const NewYorkDateTime& time,
                                                         std::optional<double> open, double high, double low,
                                                         bool replace, Quote& quote) {
    // `!(high >= low)` also fails when either value is NaN, so such a range is rejected rather
    // than stored.
    if (!IsValidTime(time) || !IsAcceptablePrice(high) || !IsAcceptablePrice(low) || !(high >= low)) {
        return QuoteUpdateInvalid;
    }
    // An open must lie inside the minute's own range: open 10.5 with a range of 10.0-10.4 is
    // invalid.
    if (open && (!IsAcceptablePrice(*open) || *open < low || *open > high)) {
        return QuoteUpdateInvalid;
    }

    const NewYorkDate date = time.Date();
    QuoteUpdateResult result = QuoteUpdateUnchanged;
    if (record.sessionDate && date < *record.sessionDate) {
        return QuoteUpdateUnchanged;  // the record never goes back to an earlier session
    }
    // The first input or a later date starts a new session. The result is Changed only if Reset
    // cleared a present field, and this holds even when the minute falls outside both windows.
    if (!record.sessionDate || date > *record.sessionDate) {
        result = Reset(record, date, quote) ? QuoteUpdateChanged : QuoteUpdateUnchanged;
    }

    // Minute of day: 09:31 gives 9 * 60 + 31 = 571.
    const unsigned minute = time.hour * 60 + time.minute;
    // The daily open comes only from input that carries an open at exactly 09:30; trade prices
    // pass no open and never set it.
    if (minute == OpeningRangeFirstMinute && open && !HoldsDouble(quote, QuoteField::DailyOpen, *open)) {
        quote[QuoteField::DailyOpen].SetDouble(*open);
        result = QuoteUpdateChanged;
    }
    // Outside 04:00-09:34 no slot exists, so only the outcome of the reset or daily-open step is
    // reported.
    if (minute < PremarketFirstMinute || minute >= OpeningRangeEndMinute) {
        return result;
    }

    const bool inPremarket = minute < OpeningRangeFirstMinute;
    // 04:00 (240) maps to premarket[0], 09:29 (569) to premarket[329], and 09:34 (574) to
    // openingRange[4].
    MinuteRange& slot = inPremarket ? record.premarket[minute - PremarketFirstMinute]
                                    : record.openingRange[minute - OpeningRangeFirstMinute];
    double newHigh = high;
    double newLow = low;
    // With replace the bar stands as given; otherwise it widens the slot, so 10.0-10.4 merged with
    // 10.2-10.6 becomes 10.0-10.6. A slot that ends up equal leaves the quote untouched.
    if (slot.present) {
        if (!replace) {
            newHigh = std::max(slot.high, high);
            newLow = std::min(slot.low, low);
        }
        if (newHigh == slot.high && newLow == slot.low) {
            return result;
        }
    }
    slot = MinuteRange{newHigh, newLow, true};

    // The whole window of the touched slot is republished, so the fields hold the extremes over
    // every present slot, not only this minute.
    const QuoteUpdateResult published =
        inPremarket
            ? PublishGroup(record.premarket, QuoteField::PremarketHigh, QuoteField::PremarketLow, quote)
            : PublishGroup(record.openingRange, QuoteField::OpeningRangeHigh, QuoteField::OpeningRangeLow, quote);
    // Changed if either the reset and daily-open step or the publish changed the quote.
    return published == QuoteUpdateChanged ? QuoteUpdateChanged : result;
}

QuoteUpdateResult SessionMinuteRecord::ApplyMinuteBar(SessionMinuteRecord& record, const NewYorkDateTime& time,
                                                      std::optional<double> open, double high, double low,
                                                      Quote& quote) {
    return RecordMinuteRange(record, time, open, high, low, true, quote);
}

QuoteUpdateResult SessionMinuteRecord::MergeMinuteBar(SessionMinuteRecord& record, const NewYorkDateTime& time,
                                                      std::optional<double> open, double high, double low,
                                                      Quote& quote) {
    return RecordMinuteRange(record, time, open, high, low, false, quote);
}

QuoteUpdateResult SessionMinuteRecord::ApplyTradePrice(SessionMinuteRecord& record, const NewYorkDateTime& time,
                                                       double price, Quote& quote) {
    // A trade is a zero-width range at its price, merged into its minute's slot.
    return RecordMinuteRange(record, time, std::nullopt, price, price, false, quote);
}

QuoteUpdateResult SessionMinuteRecord::AdvanceSessionDate(SessionMinuteRecord& record, const NewYorkDate& date,
                                                          Quote& quote) {
    if (!IsValidNewYorkDate(date)) {
        return QuoteUpdateInvalid;
    }
    // An equal date is also unchanged, so advancing to the current day again keeps its slots.
    if (record.sessionDate && !(date > *record.sessionDate)) {
        return QuoteUpdateUnchanged;
    }
    return Reset(record, date, quote) ? QuoteUpdateChanged : QuoteUpdateUnchanged;
}

bool SessionMinuteRecord::Reset(SessionMinuteRecord& record, const NewYorkDate& date, Quote& quote) {
    record.sessionDate = date;
    record.premarket.fill(MinuteRange{});
    record.openingRange.fill(MinuteRange{});
    bool removed = false;
    for (const QuoteField field : SessionFields) {
        // The `||` only skips reading presence once one was found; every field is still cleared.
        removed = removed || quote[field].present;
        quote[field].Clear();
    }
    return removed;
}

}  // namespace vantora::broker
