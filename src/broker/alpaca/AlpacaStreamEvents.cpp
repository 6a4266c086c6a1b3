/*
 * Applies one Alpaca stream message to a symbol's market state and reports the outcome as an event
 * code. ApplyStreamEvent reads the one-letter kind, handles trading status, filters by symbol and
 * converts the time to New York time. It returns a rollover when the event's date is past the
 * session date. Otherwise it passes quotes, trades, daily bars and minute bars to their handlers,
 * and asks for a reload on corrections and cancels. Handlers compare event times with those stored
 * in the state, so older data is ignored, and return Changed only when a quote field actually
 * changed. Trades inside the premarket-to-opening-range window also feed the session minute
 * record, if their tape and conditions allow it.
 */
#include "broker/alpaca/AlpacaStreamEvents.h"

#include <cstdint>

#include "broker/DailyHistory.h"
#include "broker/JsonReader.h"
#include "broker/alpaca/AlpacaJsonFields.h"
#include "broker/alpaca/AlpacaRest.h"

namespace vantora::broker {
namespace {

using namespace alpaca_fields;

constexpr std::string_view MalformedEventText = "Alpaca returned a malformed market data event";
constexpr unsigned OpeningRangeLastMinute = 574;  // 09:34

// Sets the text and returns the failure code, so each handler can fail in a single return.
int Fail(std::string& error, std::string_view text) {
    error = text;
    return AlpacaEventFailed;
}

bool IsLater(const UtcTimestamp& time, const UtcTimestamp& last) noexcept {
    // Seconds are compared first, and nanoseconds only on a tie, as unsigned 32-bit values:
    // {101,0} is later than {100,999}, and {100,5} is later than {100,3}.
    return time.seconds != last.seconds
               ? time.seconds > last.seconds
               : static_cast<std::uint32_t>(time.nanoseconds) > static_cast<std::uint32_t>(last.nanoseconds);
}

bool SetValueIfDifferent(QuoteValue& value, std::optional<double> number) {
    // With no number the field is cleared, and that counts as a change only if a value was present
    // before.
    if (!number) {
        const bool had = value.present;
        value.Clear();
        return had;
    }
    std::optional<double> current;
    if (value.present) {
        current = value.AsDouble();
    }
    // SetIfDifferent compares the two doubles exactly, so any difference at all counts as a
    // change.
    if (!SetIfDifferent(current, *number)) {
        return false;
    }
    value.SetDouble(*current);
    return true;
}

bool SetIntegerIfDifferent(QuoteValue& value, std::uint64_t number) {
    // An integer counts as a change when the field was absent or held a different value.
    if (value.present && value.AsInteger() == number) {
        return false;
    }
    value.SetInteger(number);
    return true;
}

// 0 means there is no bid or ask at the moment.
std::optional<double> ActivePrice(double price) {
    // Takes a plain double, because a stream quote must carry both prices.
    return price == 0.0 ? std::nullopt : std::optional<double>(price);
}

int ApplyQuote(std::string_view event, const UtcTimestamp& time, SymbolMarketState& state, std::string& error) {
    auto& times = state.times;
    // The staleness check runs before parsing, so an older quote is ignored even when it is
    // malformed.
    if (!IsNotOlder(time, times.lastQuoteTime, times.quoteTimeFromSnapshot)) {
        return AlpacaEventIgnored;
    }
    const auto bid = JsonMemberDouble(event, "bp");
    const auto ask = JsonMemberDouble(event, "ap");
    const auto bidSize = JsonMemberUnsigned(event, "bs");
    const auto askSize = JsonMemberUnsigned(event, "as");
    // All four members are required; a missing one fails the event instead of leaving stale
    // fields.
    if (!bid || !ask || !bidSize || !askSize) {
        return Fail(error, MalformedEventText);
    }
    Quote& quote = state.quote;
    bool changed = SetValueIfDifferent(quote[QuoteField::Bid], ActivePrice(*bid));
    // Each setter is written before "|| changed" so that it always runs; putting changed first
    // would skip the remaining fields after the first change.
    changed = SetValueIfDifferent(quote[QuoteField::Ask], ActivePrice(*ask)) || changed;
    // Sizes are in shares as Alpaca sends them.
    changed = SetIntegerIfDifferent(quote[QuoteField::BidSize], *bidSize) || changed;
    changed = SetIntegerIfDifferent(quote[QuoteField::AskSize], *askSize) || changed;
    // The time is stored even when nothing changed. Clearing the snapshot flag lets a later stream
    // quote with the same time through.
    times.lastQuoteTime = time;
    times.quoteTimeFromSnapshot = false;
    return changed ? AlpacaEventChanged : AlpacaEventIgnored;
}

int ApplyTrade(std::string_view event, const UtcTimestamp& time, const NewYorkDateTime& local, SymbolMarketState& state,
               std::string& error) {
    // The price is required even for a stale trade, because such a trade can still feed the minute
    // record below.
    const auto price = JsonMemberDouble(event, "p");
    if (!price) {
        return Fail(error, MalformedEventText);
    }
    auto& times = state.times;
    bool changed = false;
    // Only a trade that is not older updates Last; an older trade can still reach the minute
    // record.
    if (IsNotOlder(time, times.lastTradeTime, times.tradeTimeFromSnapshot)) {
        changed = SetValueIfDifferent(state.quote[QuoteField::Last], *price);
        times.lastTradeTime = time;
        times.tradeTimeFromSnapshot = false;
    }
    // This is the New York minute of the day: 09:31 gives 571. Trades after
    // OpeningRangeLastMinute, or before PremarketFirstMinute, stop here.
    const unsigned minute = local.hour * 60 + local.minute;
    if (minute < SessionMinuteRecord::PremarketFirstMinute || minute > OpeningRangeLastMinute) {
        return changed ? AlpacaEventChanged : AlpacaEventIgnored;
    }
    bool eligible = true;
    // Eligibility is read only for trades inside the window. A trade there with no tape or no
    // conditions fails the event.
    if (!ReadTradeEligibility(event, eligible, error)) {
        return AlpacaEventFailed;
    }
    // A minute bar already covers the trade's minute.
    if (!eligible || (times.lastMinuteBarTime && time.seconds < *times.lastMinuteBarTime + 60)) {
        return changed ? AlpacaEventChanged : AlpacaEventIgnored;
    }
    const auto result = SessionMinuteRecord::ApplyTradePrice(state.sessionRecord, local, *price, state.quote);
    if (result == QuoteUpdateInvalid) {
        return Fail(error, "Alpaca returned an invalid trade");
    }
    // The event counts as changed if either Last or the minute record changed the quote.
    return changed || result == QuoteUpdateChanged ? AlpacaEventChanged : AlpacaEventIgnored;
}

int ApplyDailyBarEvent(std::string_view event, const UtcTimestamp& time, SymbolMarketState& state, std::string& error) {
    auto& times = state.times;
    // A bar strictly older than the stored one is ignored; one with an equal time goes on to the
    // volume check.
    if (times.lastDailyBarTime && IsLater(*times.lastDailyBarTime, time)) {
        return AlpacaEventIgnored;
    }
    const auto high = JsonMemberDouble(event, "h");
    const auto low = JsonMemberDouble(event, "l");
    const auto volume = JsonMemberUnsigned(event, "v");
    if (!high || !low || !volume) {
        return Fail(error, MalformedEventText);
    }
    // A later bar drops the snapshot volume guard. A bar at the same time as the snapshot bar must
    // raise its volume: if the snapshot had 5000 at T, a stream bar at T with 5000 is ignored,
    // while one with 5200 is applied and clears the guard.
    if (!times.lastDailyBarTime || IsLater(time, *times.lastDailyBarTime)) {
        times.snapshotDailyVolume.reset();
    } else if (times.snapshotDailyVolume) {
        if (*volume <= *times.snapshotDailyVolume) {
            return AlpacaEventIgnored;
        }
        times.snapshotDailyVolume.reset();
    }
    Quote& quote = state.quote;
    bool changed = SetValueIfDifferent(quote[QuoteField::High], *high);
    changed = SetValueIfDifferent(quote[QuoteField::Low], *low) || changed;
    changed = SetIntegerIfDifferent(quote[QuoteField::Volume], *volume) || changed;
    times.lastDailyBarTime = time;
    // The history summary is applied again after each daily-bar update.
    ApplyDailyHistorySummary(ToDailyHistorySummary(state.dailyHistory), quote);
    return changed ? AlpacaEventChanged : AlpacaEventIgnored;
}

int ApplyMinuteBarEvent(std::string_view event, bool updated, const UtcTimestamp& time, const NewYorkDateTime& local,
                        SymbolMarketState& state, std::string& error) {
    auto& last = state.times.lastMinuteBarTime;
    // Updated ("u") bars skip this check. A new bar at or before the last recorded minute is
    // ignored: with the last at T, a bar at T is dropped and one at T+60 is applied.
    if (!updated && last && time.seconds <= *last) {
        return AlpacaEventIgnored;
    }
    const auto high = JsonMemberDouble(event, "h");
    const auto low = JsonMemberDouble(event, "l");
    if (!high || !low) {
        return Fail(error, MalformedEventText);
    }
    double open = 0.0;
    if (!ReadBarOpen(event, *high, *low, open)) {
        return Fail(error, "Alpaca returned an invalid minute-bar open");
    }
    const auto result =
        updated ? SessionMinuteRecord::MergeMinuteBar(state.sessionRecord, local, open, *high, *low, state.quote)
                : SessionMinuteRecord::ApplyMinuteBar(state.sessionRecord, local, open, *high, *low, state.quote);
    if (result == QuoteUpdateInvalid) {
        return Fail(error, "Alpaca returned an invalid minute bar");
    }
    // The recorded time only moves forward, so an update to an earlier minute leaves it as it is.
    if (!last || *last < time.seconds) {
        last = time.seconds;
    }
    return result == QuoteUpdateChanged ? AlpacaEventChanged : AlpacaEventIgnored;
}

// Tapes, as a bit set (A, B, C, O), on which a trade with the condition keeps counting.
unsigned AllowedTapes(char condition) {
    constexpr unsigned A = 1;
    constexpr unsigned B = 2;
    constexpr unsigned C = 4;
    constexpr unsigned O = 8;
    switch (condition) {
    case ' ':
    case 'E':
        return A | B;
    case '5':
    case '6':
    case 'F':
    case 'K':
    case 'L':
    case 'O':
    case 'X':
        return A | B | C;
    case '@':
        return C | O;
    case 'A':
    case 'B':
    case 'D':
    case 'Y':
        return C;
    case 'T':
        return A | B | C | O;
    // A condition that is not listed allows no tape, so a trade carrying it never counts.
    default:
        return 0;
    }
}

// Uses the same bit for each tape as AllowedTapes. 0 marks a tape it does not know, which
// ReadTradeEligibility rejects.
unsigned TapeBit(char tape) {
    switch (tape) {
    case 'A':
        return 1;
    case 'B':
        return 2;
    case 'C':
        return 4;
    case 'O':
        return 8;
    default:
        return 0;
    }
}

}  // namespace

bool SetIfDifferent(std::optional<double>& target, double value) noexcept {
    // Equality is exact; on any difference the target is overwritten and true is returned.
    if (target && *target == value) {
        return false;
    }
    target = value;
    return true;
}

bool IsNotOlder(const UtcTimestamp& time, const std::optional<UtcTimestamp>& last, bool fromSnapshot) noexcept {
    // With nothing stored, any time is accepted. A snapshot time must be strictly passed, while a
    // stream time also accepts an equal one: against {100,0}, an event at {100,0} passes only when
    // the stored time came from the stream.
    if (!last) {
        return true;
    }
    if (fromSnapshot) {
        return IsLater(time, *last);
    }
    return !IsLater(*last, time);
}

bool ReadTradeEligibility(std::string_view trade, bool& eligible, std::string& error) {
    const auto tape = JsonMemberString(trade, "z");
    const auto conditions = JsonFindMember(trade, "c");
    // The tape must be a single known letter, and "c" must be present, even if it is empty.
    if (!tape || tape->size() != 1 || TapeBit((*tape)[0]) == 0 || !conditions) {
        error = "Alpaca returned a trade without aggregation metadata";
        return false;
    }
    JsonCursor cursor = JsonBeginArray(*conditions);
    if (!JsonCursorValid(cursor)) {
        error = "Alpaca returned an invalid trade condition array";
        return false;
    }
    const unsigned tapeBit = TapeBit((*tape)[0]);
    eligible = true;
    while (const auto element = JsonNextElement(cursor)) {
        // Each condition must be a one-character JSON string, with no control, quote or backslash
        // character. The trade is eligible only if every condition allows its tape; an empty array
        // leaves it eligible.
        if (element->size() != 3 || (*element)[0] != '"' || (*element)[2] != '"' ||
            static_cast<unsigned char>((*element)[1]) < 32 || (*element)[1] == '"' || (*element)[1] == '\\') {
            error = "Alpaca returned an invalid trade condition";
            return false;
        }
        if ((AllowedTapes((*element)[1]) & tapeBit) == 0) {
            eligible = false;
        }
    }
    // Checked again after the loop, because a malformed tail also ends the iteration.
    if (!JsonCursorValid(cursor)) {
        error = "Alpaca returned an invalid trade condition array";
        return false;
    }
    return true;
}

int ApplyTradingStatus(std::string_view event, std::string_view symbol, TradingStatus& status) noexcept {
    // An empty event, an event over 65536 bytes or an empty symbol is rejected before any parsing.
    if (event.empty() || event.size() > 65536 || symbol.empty()) {
        return TradingStatusInvalid;
    }
    const auto kind = JsonMemberString(event, "T");
    const auto eventSymbol = JsonMemberString(event, "S");
    if (!kind || *kind != "s" || !eventSymbol) {
        return TradingStatusInvalid;
    }
    if (*eventSymbol != symbol) {
        // Kept apart from an invalid event; ApplyStreamEvent treats this case as ignored.
        return TradingStatusOtherSymbol;
    }
    const auto code = JsonMemberString(event, "sc");
    const auto tape = JsonMemberString(event, "z");
    UtcTimestamp time;
    if (!code || code->empty() || ReadTime(event, time) != TimeRead::Ok || !tape || tape->size() != 1) {
        return TradingStatusInvalid;
    }
    const char tapeCode = (*tape)[0];
    const bool listedTape = tapeCode == 'A' || tapeCode == 'B';
    const bool otherTape = tapeCode == 'C' || tapeCode == 'O';
    if (!listedTape && !otherTape) {
        return TradingStatusInvalid;
    }
    // A status code longer than one character is accepted, but it leaves the status as it is.
    if (code->size() != 1) {
        return TradingStatusUnchanged;
    }
    TradingStatus next = status;
    const char value = (*code)[0];
    // Tapes A and B map '2' to halted and '3' to trading. Tapes C and O map 'H' or 'P' to halted
    // and 'T' to trading. Any other code keeps the current status.
    if (listedTape) {
        next = value == '2' ? TradingStatusHalted : value == '3' ? TradingStatusTrading : status;
    } else {
        next = value == 'H' || value == 'P' ? TradingStatusHalted : value == 'T' ? TradingStatusTrading : status;
    }
    // Applied is returned only when the status actually changes.
    if (next == status) {
        return TradingStatusUnchanged;
    }
    status = next;
    return TradingStatusApplied;
}

int ApplyStreamEvent(std::string_view event, std::string_view symbol, SymbolMarketState& state,
                     const EasternTimeZone& timeZone, std::optional<NewYorkDate>& rolloverDate, std::string& error) {
    // Reset first, so the caller finds a date only on a rollover.
    rolloverDate.reset();
    const auto kindText = JsonMemberString(event, "T");
    // A kind that is missing, longer than one letter or not in the list is ignored, not treated as
    // a failure.
    if (!kindText || kindText->size() != 1 ||
        std::string_view("qtdbucxs").find((*kindText)[0]) == std::string_view::npos) {
        return AlpacaEventIgnored;
    }
    const char kind = (*kindText)[0];
    if (kind == 's') {
        switch (ApplyTradingStatus(event, symbol, state.quote.status)) {
        case TradingStatusApplied:
            return AlpacaEventChanged;
        case TradingStatusInvalid:
            return Fail(error, "Alpaca returned an invalid trading status event");
        default:
            return AlpacaEventIgnored;
        }
    }
    const auto eventSymbol = JsonMemberString(event, "S");
    if (!eventSymbol) {
        return Fail(error, "Alpaca returned a market data event without a symbol");
    }
    // Events for another symbol are ignored; only a missing symbol fails.
    if (*eventSymbol != symbol) {
        return AlpacaEventIgnored;
    }
    UtcTimestamp time;
    const TimeRead read = ReadTime(event, time);
    if (read != TimeRead::Ok) {
        return Fail(error, TimeReadText(read));
    }
    const auto local = timeZone.ToEasternTime(time.seconds);
    if (!local) {
        return Fail(error, "Converting Alpaca market data to New York time failed");
    }
    const auto& sessionDate = state.sessionRecord.sessionDate;
    // An event dated after the session date is not applied. If the session date is the 3rd and the
    // event is on the 4th, the 4th is handed back with a rollover.
    if (sessionDate && local->Date() > *sessionDate) {
        rolloverDate = local->Date();
        return AlpacaEventRollover;
    }
    switch (kind) {
    case 'q':
        return ApplyQuote(event, time, state, error);
    case 't':
        return ApplyTrade(event, time, *local, state, error);
    case 'd':
        // Only daily bars from an earlier date are dropped; other kinds from an earlier date still
        // reach their handlers, which check them against the stored times.
        if (sessionDate && local->Date() < *sessionDate) {
            return AlpacaEventIgnored;
        }
        return ApplyDailyBarEvent(event, time, state, error);
    case 'b':
    case 'u':
        return ApplyMinuteBarEvent(event, kind == 'u', time, *local, state, error);
    default:  // 'c' and 'x': a correction or cancel changes history, so the symbol is reloaded
        return AlpacaEventReload;
    }
}

}  // namespace vantora::broker
