/*
 * Parses Alpaca's per-symbol snapshot JSON into a Quote and timestamps, and runs the REST steps
 * that rebuild one symbol's state. ParseSnapshot checks each section that is present: latest
 * trade, latest quote, daily bar and minute bar. LoadAlpacaSnapshot fetches and parses the
 * snapshot and checks the daily bar against the session date. ApplySessionDate clears per-day
 * fields in place when the date advances, then loads history into copies. ApplySnapshot layers a
 * snapshot over the stored state. ReloadSymbolState runs those last two in that order. Apart from
 * the clearing, state is written back only after every request and check has succeeded, and each
 * failure leaves its reason in the context's error.
 */
#include "broker/JsonReader.h"
#include "broker/alpaca/AlpacaJsonFields.h"
#include "broker/alpaca/AlpacaRest.h"

namespace vantora::broker {
namespace {

using namespace alpaca_fields;

constexpr std::string_view InvalidNumberText = "Alpaca returned an invalid numeric field";
constexpr std::string_view InvalidIntegerText = "Alpaca returned an invalid integer field";
constexpr std::string_view InvalidMinuteBarText = "Alpaca returned an invalid snapshot minute bar";

// Absent or null gives no value; anything else must be a finite number.
bool ReadOptionalNumber(std::string_view object, std::string_view key, std::optional<double>& out, std::string& error) {
    const auto value = PresentMember(object, key);
    if (!value) {
        out.reset();
        return true;
    }
    // A present member that does not parse leaves out empty and fails the whole section.
    out = JsonReadDouble(*value);
    if (!out) {
        error = InvalidNumberText;
        return false;
    }
    return true;
}

// Works like ReadOptionalNumber, but the present value must be readable by JsonReadUnsigned.
bool ReadOptionalUnsigned(std::string_view object, std::string_view key, std::optional<std::uint64_t>& out,
                          std::string& error) {
    const auto value = PresentMember(object, key);
    if (!value) {
        out.reset();
        return true;
    }
    out = JsonReadUnsigned(*value);
    if (!out) {
        error = InvalidIntegerText;
        return false;
    }
    return true;
}

bool ReadRequiredTime(std::string_view object, UtcTimestamp& time, std::string& error) {
    // Every section that is present must carry a valid timestamp; the TimeRead result chooses the
    // error text.
    const TimeRead read = ReadTime(object, time);
    if (read != TimeRead::Ok) {
        error = TimeReadText(read);
        return false;
    }
    return true;
}

void SetOrClear(QuoteValue& value, std::optional<double> number) {
    // A missing value clears the field, so an older value does not survive a snapshot that no
    // longer reports it.
    if (number) {
        value.SetDouble(*number);
    } else {
        value.Clear();
    }
}

// A bid or ask of 0 is Alpaca's way of saying there is none.
std::optional<double> ActivePrice(std::optional<double> price) {
    // Only an exact 0 is dropped; every other parsed value passes through.
    if (price && *price == 0.0) {
        return std::nullopt;
    }
    return price;
}

bool ParseMinuteBar(std::string_view bar, AlpacaSnapshotMinuteBar& out, std::string& error) {
    const auto high = JsonMemberDouble(bar, "h");
    const auto low = JsonMemberDouble(bar, "l");
    // High and low are required, with high >= low and low > 0. ReadBarOpen then requires the open
    // to lie between them: h 10.2, l 10.0, o 10.1 passes; o 10.3 fails. The time is read last.
    if (!high || !low || !(*high >= *low) || !(*low > 0.0) || !ReadBarOpen(bar, *high, *low, out.open)) {
        error = InvalidMinuteBarText;
        return false;
    }
    out.high = *high;
    out.low = *low;
    return ReadRequiredTime(bar, out.time, error);
}

// These are the only quote fields LoadAlpacaSnapshot copies out of a parsed snapshot. Fields such
// as previous close, the ranges and status keep the caller's values.
constexpr QuoteField SnapshotFields[] = {QuoteField::Last,    QuoteField::Bid,    QuoteField::Ask,  QuoteField::BidSize,
                                         QuoteField::AskSize, QuoteField::Volume, QuoteField::High, QuoteField::Low};

}  // namespace

bool ParseSnapshot(std::string_view body, std::string_view symbol, ParsedAlpacaSnapshot& snapshot, std::string& error) {
    // The output is reset so that nothing from an earlier parse leaks through. The symbol is set
    // before the check, so even a rejected snapshot names the requested symbol.
    snapshot = ParsedAlpacaSnapshot{};
    snapshot.quote.symbol.assign(symbol);
    const auto responseSymbol = JsonMemberString(body, "symbol");
    // The response must echo the requested symbol exactly; a missing "symbol" member counts as a
    // mismatch.
    if (!responseSymbol || *responseSymbol != symbol) {
        error = "Alpaca returned a snapshot for a different symbol";
        return false;
    }
    Quote& quote = snapshot.quote;
    // Every section is optional. An absent section leaves its quote fields unset and its times
    // empty, because the snapshot was reset.
    if (const auto trade = PresentMember(body, "latestTrade")) {
        std::optional<double> price;
        UtcTimestamp time;
        // The price may be absent or null, which clears Last, but the trade time is required.
        if (!ReadOptionalNumber(*trade, "p", price, error) || !ReadRequiredTime(*trade, time, error)) {
            return false;
        }
        SetOrClear(quote[QuoteField::Last], price);
        snapshot.times.lastTradeTime = time;
        // Marks the time as coming from a snapshot. IsNotOlder then makes a stream trade stamped
        // with the same time count as stale, and lets only a strictly later one through.
        snapshot.times.tradeTimeFromSnapshot = true;
    }
    if (const auto latest = PresentMember(body, "latestQuote")) {
        std::optional<double> bid;
        std::optional<double> ask;
        std::optional<std::uint64_t> bidSize;
        std::optional<std::uint64_t> askSize;
        UtcTimestamp time;
        if (!ReadOptionalNumber(*latest, "bp", bid, error) || !ReadOptionalNumber(*latest, "ap", ask, error) ||
            !ReadOptionalUnsigned(*latest, "bs", bidSize, error) ||
            !ReadOptionalUnsigned(*latest, "as", askSize, error) || !ReadRequiredTime(*latest, time, error)) {
            return false;
        }
        SetOrClear(quote[QuoteField::Bid], ActivePrice(bid));
        SetOrClear(quote[QuoteField::Ask], ActivePrice(ask));
        // Sizes are in shares as Alpaca sends them.
        if (bidSize) {
            quote[QuoteField::BidSize].SetInteger(*bidSize);
        }
        if (askSize) {
            quote[QuoteField::AskSize].SetInteger(*askSize);
        }
        snapshot.times.lastQuoteTime = time;
        snapshot.times.quoteTimeFromSnapshot = true;
    }
    // The daily bar is only parsed here. It is checked against the session date in
    // LoadAlpacaSnapshot, which knows that date.
    if (const auto daily = PresentMember(body, "dailyBar")) {
        AlpacaSnapshotDailyBar bar;
        if (!ReadOptionalNumber(*daily, "h", bar.high, error) || !ReadOptionalNumber(*daily, "l", bar.low, error) ||
            !ReadOptionalUnsigned(*daily, "v", bar.volume, error) || !ReadRequiredTime(*daily, bar.time, error)) {
            return false;
        }
        snapshot.dailyBar = bar;
    }
    if (const auto minute = PresentMember(body, "minuteBar")) {
        AlpacaSnapshotMinuteBar bar;
        if (!ParseMinuteBar(*minute, bar, error)) {
            return false;
        }
        snapshot.minuteBar = bar;
    }
    return true;
}

bool LoadAlpacaSnapshot(AlpacaSessionContext& context, std::string_view symbol, const NewYorkDate& sessionDate,
                        Quote& quote, AlpacaTimeFields& times, std::optional<AlpacaSnapshotMinuteBar>& minuteBar) {
    const std::string_view feed = AlpacaCredentials::FeedName(context.credentials.feed);
    // FeedName gives an empty view for a feed it does not recognise, so the check runs before any
    // URL is built.
    if (feed.empty()) {
        context.error = "The configured Alpaca feed is invalid";
        return false;
    }
    // With symbol XYZ the URL is the origin, then "/v2/stocks/XYZ/snapshot?feed=", then the feed
    // name.
    std::string url = AlpacaSymbolUrl(context.restOrigin, symbol);
    url += "/snapshot?feed=";
    url += feed;
    std::string body;
    if (!GetAlpacaResource(context.http, context.credentials, url, context.registry, context.token,
                           "Alpaca snapshot request", body, context.error, &context.retry)) {
        return false;
    }
    ParsedAlpacaSnapshot snapshot;
    if (!ParseSnapshot(body, symbol, snapshot, context.error)) {
        // ParseSnapshot normally sets its own text; this generic one is only a fallback.
        if (context.error.empty()) {
            context.error = "The Alpaca snapshot response is invalid";
        }
        return false;
    }
    if (snapshot.dailyBar) {
        const auto& bar = *snapshot.dailyBar;
        // The bar's New York date and the session date go to ApplyDailyBar. A failed time
        // conversion or an invalid verdict fails the whole load.
        const auto local = context.timeZone.ToEasternTime(bar.time.seconds);
        if (!local || ApplyDailyBar(sessionDate, local->Date(), bar.high, bar.low, bar.volume, snapshot.quote) ==
                          QuoteUpdateInvalid) {
            context.error = "Alpaca returned a daily bar outside the active session";
            return false;
        }
        // Only a bar from the session date records its time and volume. ApplyDailyBarEvent later
        // uses that volume to ignore stream bars with the same timestamp and no higher volume.
        if (local->Date() == sessionDate) {
            snapshot.times.lastDailyBarTime = bar.time;
            snapshot.times.snapshotDailyVolume = bar.volume;
        }
    }
    // Only the symbol and SnapshotFields reach the caller's quote, so values built from history
    // and minute bars stay in place.
    quote.symbol = snapshot.quote.symbol;
    for (const QuoteField field : SnapshotFields) {
        quote[field] = snapshot.quote[field];
    }
    // ParseSnapshot never sets lastMinuteBarTime, so the caller's value is kept. ApplySnapshot
    // records the minute bar's time only after the bar has been applied.
    const auto lastMinuteBarTime = times.lastMinuteBarTime;
    times = snapshot.times;
    times.lastMinuteBarTime = lastMinuteBarTime;
    // The minute bar is handed back unapplied; ApplySnapshot decides whether to use it.
    minuteBar = snapshot.minuteBar;
    return true;
}

bool ApplySessionDate(AlpacaSessionContext& context, SymbolMarketState& state, const NewYorkDate& date,
                      bool loadDailyHistory) {
    context.error.clear();
    const auto& current = state.sessionRecord.sessionDate;
    // A date earlier than the stored one is refused. The same date keeps the day's fields; a later
    // date, or no stored date, clears them first.
    if (current && date < *current) {
        context.error = "The requested US equity session date moved backward";
        return false;
    }
    if (!current || date > *current) {
        // This clearing writes to the state itself, before any request, so it stays even if a
        // later load fails. Moving from one day to the next wipes the earlier day's volume, high,
        // low and ranges.
        for (const QuoteField field :
             {QuoteField::Volume, QuoteField::High, QuoteField::Low, QuoteField::PreviousClose,
              QuoteField::PremarketHigh, QuoteField::PremarketLow, QuoteField::OpeningRangeHigh,
              QuoteField::OpeningRangeLow, QuoteField::FiftyTwoWeekHigh, QuoteField::FiftyTwoWeekLow,
              QuoteField::DailyOpen}) {
            state.quote[field].Clear();
        }
        state.times.lastDailyBarTime.reset();
        state.times.snapshotDailyVolume.reset();
        state.times.lastMinuteBarTime.reset();
    }
    // The quote, times and history are worked on as copies, and are committed together only after
    // both loads succeed.
    Quote quote = state.quote;
    AlpacaTimeFields times = state.times;
    AlpacaDailyHistory history = state.dailyHistory;
    // When loadDailyHistory is false, as in ReloadSymbolState, the summary of the stored history
    // is applied again instead.
    if (loadDailyHistory && !LoadAlpacaDailyHistory(context, state.quote.symbol, date, history)) {
        return false;
    }
    ApplyDailyHistorySummary(ToDailyHistorySummary(history), quote);
    // A fresh minute record is built for the date; the loader also moves the copy's
    // lastMinuteBarTime forward.
    SessionMinuteRecord record;
    if (!LoadAlpacaMinuteHistory(context, state.quote.symbol, date, record, times.lastMinuteBarTime, quote)) {
        return false;
    }
    state.quote = std::move(quote);
    state.times = times;
    state.dailyHistory = history;
    state.sessionRecord = record;
    return true;
}

bool ApplySnapshot(AlpacaSessionContext& context, SymbolMarketState& state) {
    // The session date must already be set by an earlier ApplySessionDate; without it no request
    // is made.
    if (!state.sessionRecord.sessionDate) {
        context.error = "The active US equity session date is unavailable";
        return false;
    }
    Quote quote = state.quote;
    AlpacaTimeFields times = state.times;
    std::optional<AlpacaSnapshotMinuteBar> minuteBar;
    if (!LoadAlpacaSnapshot(context, state.quote.symbol, *state.sessionRecord.sessionDate, quote, times, minuteBar)) {
        return false;
    }
    // The stored history summary is applied again to the refreshed quote, as is done after each
    // daily-bar change.
    ApplyDailyHistorySummary(ToDailyHistorySummary(state.dailyHistory), quote);
    // The bar is applied when no minute bar is recorded yet, or when its time is at or after the
    // last one, so a revised bar for the same minute goes in again. With the last at T, a bar at T
    // is applied and one at T-60 is skipped.
    if (minuteBar && (!times.lastMinuteBarTime || minuteBar->time.seconds >= *times.lastMinuteBarTime)) {
        const auto local = context.timeZone.ToEasternTime(minuteBar->time.seconds);
        // The session record is updated in place here, while the quote and times stay copies until
        // the end.
        if (!local || SessionMinuteRecord::ApplyMinuteBar(state.sessionRecord, *local, minuteBar->open, minuteBar->high,
                                                          minuteBar->low, quote) == QuoteUpdateInvalid) {
            context.error = "Applying the Alpaca snapshot minute bar failed";
            return false;
        }
        // Recording this time lets the stream's minute-bar and trade checks see that this bar
        // exists.
        times.lastMinuteBarTime = minuteBar->time.seconds;
    }
    state.quote = std::move(quote);
    state.times = times;
    return true;
}

bool ReloadSymbolState(AlpacaSessionContext& context, SymbolMarketState& state) {
    NewYorkDate date;
    // The stored session date is used when there is one; otherwise today's New York date is taken.
    if (state.sessionRecord.sessionDate) {
        date = *state.sessionRecord.sessionDate;
    } else if (!CurrentNewYorkTime(context.timeZone, date, context.error)) {
        return false;
    }
    // History is not reloaded, and the snapshot runs only if the session step succeeded.
    return ApplySessionDate(context, state, date, false) && ApplySnapshot(context, state);
}

}  // namespace vantora::broker
