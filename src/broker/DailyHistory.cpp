/*
 * Turns daily bars into a quote's day range, volume, previous close and 52-week range.
 * ApplyDailyBar writes the session's own bar into High, Low and Volume. MergeDailyBar folds
 * completed bars into a DailyHistorySummary. ApplyDailyHistorySummary writes that summary into the
 * quote, widened by whatever High and Low the quote holds at that moment, so calling it after
 * ApplyDailyBar lets the day's range widen the 52-week one.
 */
#include "broker/DailyHistory.h"

#include <algorithm>

namespace vantora::broker {
namespace {

// An absent number clears the field rather than leaving an older value shown.
void SetOrClear(QuoteValue& value, std::optional<double> number) {
    if (number) {
        value.SetDouble(*number);
    } else {
        value.Clear();
    }
}

}  // namespace

QuoteUpdateResult ApplyDailyBar(const NewYorkDate& sessionDate, const NewYorkDate& barDate, std::optional<double> high,
                                std::optional<double> low, std::optional<std::uint64_t> volume, Quote& quote) {
    // A zero volume or a high below its low rejects the whole bar and leaves the quote as it was.
    if (!IsValidNewYorkDate(sessionDate) || !IsValidNewYorkDate(barDate) || !high || !low || !volume ||
        !IsAcceptablePrice(*high) || !IsAcceptablePrice(*low) || !(*high >= *low) || *volume == 0) {
        return QuoteUpdateInvalid;
    }
    if (barDate > sessionDate) {
        return QuoteUpdateInvalid;
    }
    QuoteValue& dayHigh = quote[QuoteField::High];
    QuoteValue& dayLow = quote[QuoteField::Low];
    QuoteValue& dayVolume = quote[QuoteField::Volume];
    if (barDate < sessionDate) {
        const bool hadAny = dayHigh.present || dayLow.present || dayVolume.present;
        dayHigh.Clear();
        dayLow.Clear();
        dayVolume.Clear();
        return hadAny ? QuoteUpdateChanged : QuoteUpdateUnchanged;
    }
    // Unchanged only when all three fields are present with exactly these values; one missing
    // field makes the result Changed.
    if (dayHigh.present && dayHigh.AsDouble() == *high && dayLow.present && dayLow.AsDouble() == *low &&
        dayVolume.present && dayVolume.AsInteger() == *volume) {
        return QuoteUpdateUnchanged;
    }
    dayHigh.SetDouble(*high);
    dayLow.SetDouble(*low);
    dayVolume.SetInteger(*volume);
    return QuoteUpdateChanged;
}

bool DailyHistorySummary::MergeDailyBar(DailyHistorySummary& summary, std::int64_t key, double high, double low,
                                        double close) {
    if (!IsAcceptablePrice(high) || !IsAcceptablePrice(low) || !IsAcceptablePrice(close) || !(low <= high) ||
        !(close <= high) || !(low <= close)) {
        return false;
    }
    // The range only widens: merging highs of 12 and 15 leaves 15, whatever order the bars arrive
    // in.
    summary.high = summary.high ? std::max(*summary.high, high) : high;
    summary.low = summary.low ? std::min(*summary.low, low) : low;
    // The close comes from the bar with the greatest key, not the last one merged; an equal key
    // keeps the close already held.
    if (!summary.newestKey || key > *summary.newestKey) {
        summary.close = close;
        summary.newestKey = key;
    }
    return true;
}

void ApplyDailyHistorySummary(const DailyHistorySummary& summary, Quote& quote) {
    SetOrClear(quote[QuoteField::PreviousClose], summary.close);
    std::optional<double> yearHigh = summary.high;
    std::optional<double> yearLow = summary.low;
    if (quote[QuoteField::High].present) {
        const double dayHigh = quote[QuoteField::High].AsDouble();
        yearHigh = yearHigh ? std::max(*yearHigh, dayHigh) : dayHigh;
    }
    if (quote[QuoteField::Low].present) {
        const double dayLow = quote[QuoteField::Low].AsDouble();
        yearLow = yearLow ? std::min(*yearLow, dayLow) : dayLow;
    }
    SetOrClear(quote[QuoteField::FiftyTwoWeekHigh], yearHigh);
    SetOrClear(quote[QuoteField::FiftyTwoWeekLow], yearLow);
}

}  // namespace vantora::broker
