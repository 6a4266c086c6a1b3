/*
 * Applies one streamer data message, a JSON object whose "data" array holds items naming a service
 * and a "content" array, to the per-symbol states, all or nothing. ParseStreamerData checks the
 * envelope and hands each data item to ApplyDataItem. ApplyDataItem sends level-one and chart
 * content through ApplyContent to ApplyLevelOneItem or ApplyChartItem. Each of those finds the
 * item's state by symbol, decodes into a working copy held by WorkingStates, and may feed the
 * session minute record. Any failure returns at once and drops the copies; only a message that
 * completes commits them, and the flags in ItemContext pick the result.
 */
#include "broker/JsonReader.h"
#include "broker/schwab/SchwabStreamerContent.h"

namespace vantora::broker {
namespace {

// A message may hold at most 16 data items, and each data item at most 4096 content items. The
// first item past either limit refuses the message.
constexpr std::size_t MaxDataItems = 16;
constexpr std::size_t MaxContentItems = 4096;

// The states as the message would leave them: a state is copied into the scratch the first time an
// item touches it, so the originals stay intact until the whole message has been accepted.
class WorkingStates {
public:
    // Every state starts untouched. copies keeps its capacity and its earlier elements between
    // messages, and those elements are overwritten before being read.
    WorkingStates(std::vector<SchwabSymbolState>& states, StreamerDataScratch& scratch)
        : states_(states), scratch_(scratch) {
        scratch_.copyOf.assign(states.size(), 0);
        scratch_.used = 0;
    }

    // The index of the state of symbol, or states.size().
    std::size_t Find(std::string_view symbol) const {
        // A linear scan; HasDistinctSymbols has made sure at most one state matches.
        for (std::size_t index = 0; index < states_.size(); ++index) {
            if (states_[index].quote.symbol == symbol) {
                return index;
            }
        }
        return states_.size();
    }

    // Copies a state on first touch and returns that copy on every later touch. A slot left by an
    // earlier message is reused by assignment, else one is appended. For example, touching state 3
    // and then state 0 gives copyOf[3] = 1 and copyOf[0] = 2.
    SchwabSymbolState& Working(std::size_t index) {
        std::size_t& slot = scratch_.copyOf[index];
        if (slot == 0) {
            if (scratch_.used == scratch_.copies.size()) {
                scratch_.copies.push_back(states_[index]);
            } else {
                scratch_.copies[scratch_.used] = states_[index];
            }
            slot = ++scratch_.used;
        }
        return scratch_.copies[slot - 1];
    }

    // Swaps rather than copies, so the previous states end up in the scratch, where a later
    // message's assignments overwrite them. Without this call, as on every refused message, the
    // originals stay as they were.
    void Commit() {
        for (std::size_t index = 0; index < states_.size(); ++index) {
            if (scratch_.copyOf[index] != 0) {
                std::swap(states_[index], scratch_.copies[scratch_.copyOf[index] - 1]);
            }
        }
    }

private:
    std::vector<SchwabSymbolState>& states_;
    StreamerDataScratch& scratch_;
};

// Shared by every item of one message: changed and stale are collected over all items and pick the
// final result.
struct ItemContext {
    const NewYorkDate& sessionDate;
    const SchwabTimeConverter& converter;
    WorkingStates& states;
    StreamerParseError& error;
    bool changed = false;
    bool stale = false;
};

// Steps shared by both services: the item's symbol and its state. Returns 0 with index set, or the
// message result.
int LocateItemState(std::string_view item, ItemContext& context, std::size_t& index, std::size_t stateCount) {
    StreamerItemSymbol symbol;
    JsonCursor cursor = JsonBeginObject(item);
    // Only "key" and "0" are read here; the decoder reads the whole item again, other members
    // included.
    while (const auto member = JsonNextMember(cursor)) {
        if ((member->key == "key" || member->key == "0") &&
            !ReadStreamerSymbolMember(member->key, member->value, symbol, context.error)) {
            return StreamerInvalidMessage;
        }
    }
    if (!JsonCursorValid(cursor)) {
        RecordStreamerError(context.error, StreamerReasonInvalidJson, "content");
        return StreamerInvalidMessage;
    }
    if (!symbol.key && !symbol.zero) {
        RecordStreamerError(context.error, StreamerReasonMissingSymbol, "key/0");
        return StreamerInvalidMessage;
    }
    if (symbol.key && symbol.zero && *symbol.key != *symbol.zero) {
        RecordStreamerError(context.error, StreamerReasonConflictingSymbols, "key/0");
        return StreamerInvalidMessage;
    }
    // When both are present they are equal, so "key" is taken.
    index = context.states.Find(symbol.key ? *symbol.key : *symbol.zero);
    if (index == stateCount) {
        RecordStreamerError(context.error, StreamerReasonUnexpectedSymbol, "key/0");
        // An unsubscribed symbol ends the message with StreamerUnexpectedSymbol rather than as
        // invalid.
        return StreamerUnexpectedSymbol;
    }
    return 0;
}

// After a decoder: -1 when the item changed the state and goes on, else the item's outcome (0 done, or
// the message result).
constexpr int ItemChanged = -1;
int AfterDecode(int decoded, ItemContext& context) {
    // ContentInvalid and any value not listed map to StreamerInvalidMessage. Stale and unchanged
    // items end their item without marking a change, and a stale one is remembered for the result.
    switch (decoded) {
    case ContentChanged:
        return ItemChanged;
    case ContentStale:
        context.stale = true;
        return 0;
    case ContentUnchanged:
    case ContentNoData:
        return 0;
    case ContentOtherSymbol:
        return StreamerUnexpectedSymbol;
    default:
        return StreamerInvalidMessage;
    }
}

// Places a stream time (Unix milliseconds) against the session date: -1 with time set when it falls on the
// session date, 0 for an earlier date, else the message result.
constexpr int OnSessionDate = -1;
int PlaceInSession(std::uint64_t milliseconds, std::string_view field, ItemContext& context, NewYorkDateTime& time) {
    // Milliseconds are truncated to whole seconds before conversion, e.g. 1,700,000,000,999
    // becomes 1,700,000,000.
    const auto converted = context.converter.ToNewYorkTime(static_cast<std::int64_t>(milliseconds / 1000));
    if (!converted) {
        RecordStreamerError(context.error, StreamerReasonInvalidTimestamp, field);
        return StreamerInvalidMessage;
    }
    const NewYorkDate date = converted->Date();
    // A later date ends the whole message with StreamerSessionAdvanced, so nothing of it is
    // committed.
    if (date > context.sessionDate) {
        return StreamerSessionAdvanced;
    }
    time = *converted;
    // An earlier date returns 0, which callers treat as an item that changed its state but adds
    // nothing to the session record.
    return date == context.sessionDate ? OnSessionDate : 0;
}

int ApplyLevelOneItem(std::string_view item, ItemContext& context, std::size_t stateCount) {
    std::size_t index = 0;
    if (const int located = LocateItemState(item, context, index, stateCount); located != 0) {
        return located;
    }
    // Straight into the working state: a refused item ends the message, and the working states go with it.
    SchwabSymbolState& state = context.states.Working(index);
    bool carriesTrade = false;
    const int decoded = AfterDecode(DecodeLevelOneContent(item, state.quote.symbol, state.quote, state.quoteTime,
                                                          state.tradeTime, carriesTrade, context.error),
                                    context);
    if (decoded != ItemChanged) {
        return decoded;
    }
    // The trade time is dereferenced unchecked, so the decoder must have set it whenever
    // carriesTrade is true. "35" names the field in any error.
    if (carriesTrade) {
        NewYorkDateTime tradeAt;
        const int placed = PlaceInSession(*state.tradeTime, "35", context, tradeAt);
        if (placed != OnSessionDate && placed != 0) {
            return placed;
        }
        // Only a trade on the session date reaches the session minute record, priced by the
        // quote's Last field.
        if (placed == OnSessionDate &&
            SessionMinuteRecord::ApplyTradePrice(state.sessionRecord, tradeAt, state.quote[QuoteField::Last].AsDouble(),
                                                 state.quote) == QuoteUpdateInvalid) {
            RecordStreamerError(context.error, StreamerReasonInvalidSessionData, "3/35");
            return StreamerInvalidMessage;
        }
    }
    // Reached for a changed item whose trade, if it has one, was placed on or before the session
    // date.
    context.changed = true;
    return 0;
}

int ApplyChartItem(std::string_view item, ItemContext& context, std::size_t stateCount) {
    std::size_t index = 0;
    if (const int located = LocateItemState(item, context, index, stateCount); located != 0) {
        return located;
    }
    SchwabSymbolState& state = context.states.Working(index);
    // The decoder writes into its own error. Its reason and field are then passed on to the
    // message error, but its service is not.
    StreamerParseError decodeError;
    const int decoded = AfterDecode(
        DecodeChartContent(item, state.quote.symbol, state.chartBar, state.chartLayout, decodeError), context);
    if (decodeError.reason != StreamerReasonNone) {
        RecordStreamerError(context.error, decodeError.reason, decodeError.field);
    }
    if (decoded != ItemChanged) {
        return decoded;
    }
    const ChartBar& bar = state.chartBar;
    // A bar reaches the session minute record only when high, low and chart time are all present
    // and the time falls on the session date. Otherwise the item still counts as changed.
    if (bar.high && bar.low && bar.chartTime) {
        NewYorkDateTime barAt;
        const int placed = PlaceInSession(*bar.chartTime, "7", context, barAt);
        if (placed != OnSessionDate && placed != 0) {
            return placed;
        }
        if (placed == OnSessionDate &&
            SessionMinuteRecord::ApplyMinuteBar(state.sessionRecord, barAt, bar.open, *bar.high, *bar.low,
                                                state.quote) == QuoteUpdateInvalid) {
            RecordStreamerError(context.error, StreamerReasonInvalidSessionData, "2-5/7");
            return StreamerInvalidMessage;
        }
    }
    context.changed = true;
    return 0;
}

// Walks one item's "content" array; 0 or the message result.
int ApplyContent(std::string_view content, std::string_view service, ItemContext& context, std::size_t stateCount) {
    // ApplyDataItem passes only the two known services, so anything other than level one here is
    // chart content.
    const bool levelOne = service == StreamerServiceLevelOne;
    std::size_t count = 0;
    JsonCursor cursor = JsonBeginArray(content);
    while (const auto item = JsonNextElement(cursor)) {
        if (++count > MaxContentItems) {
            RecordStreamerError(context.error, StreamerReasonTooManyMembers, "content");
            return StreamerInvalidMessage;
        }
        const int result =
            levelOne ? ApplyLevelOneItem(*item, context, stateCount) : ApplyChartItem(*item, context, stateCount);
        if (result != 0) {
            return result;
        }
    }
    if (!JsonCursorValid(cursor)) {
        RecordStreamerError(context.error, StreamerReasonInvalidJson, "content");
        return StreamerInvalidMessage;
    }
    return 0;
}

// Empty symbols and repeats are refused, so the first match Find returns is the only one.
bool HasDistinctSymbols(const std::vector<SchwabSymbolState>& states) {
    for (std::size_t index = 0; index < states.size(); ++index) {
        if (states[index].quote.symbol.empty()) {
            return false;
        }
        for (std::size_t earlier = 0; earlier < index; ++earlier) {
            if (states[earlier].quote.symbol == states[index].quote.symbol) {
                return false;
            }
        }
    }
    return true;
}

// One "data" item: 0 done (known or skipped service), or the message result.
int ApplyDataItem(std::string_view item, ItemContext& context, std::size_t stateCount, bool& known) {
    StreamerParseError& error = context.error;
    std::optional<std::string_view> service;
    std::optional<std::string_view> content;
    JsonCursor cursor = JsonBeginObject(item);
    // Members other than "service" and "content" are ignored, and the two may come in either
    // order. A duplicate "content" reports the service when it has already been seen.
    while (const auto member = JsonNextMember(cursor)) {
        if (member->key == "service") {
            if (service) {
                RecordStreamerError(error, StreamerReasonDuplicateField, "service", StreamerServiceEnvelope);
                return StreamerInvalidMessage;
            }
            service = JsonReadString(member->value);
            if (!service) {
                RecordStreamerError(error, StreamerReasonInvalidFieldValue, "service", StreamerServiceEnvelope);
                return StreamerInvalidMessage;
            }
        } else if (member->key == "content") {
            if (content) {
                RecordStreamerError(error, StreamerReasonDuplicateField, "content",
                                    service ? *service : StreamerServiceEnvelope);
                return StreamerInvalidMessage;
            }
            // The content stays raw JSON until the service is known.
            content = member->value;
        }
    }
    if (!JsonCursorValid(cursor)) {
        RecordStreamerError(error, StreamerReasonInvalidJson, "data", StreamerServiceEnvelope);
        return StreamerInvalidMessage;
    }
    if (!service) {
        RecordStreamerError(error, StreamerReasonMissingField, "service", StreamerServiceEnvelope);
        return StreamerInvalidMessage;
    }
    if (!content) {
        RecordStreamerError(error, StreamerReasonMissingField, "content", *service);
        return StreamerInvalidMessage;
    }
    const std::string_view serviceName = *service == StreamerServiceLevelOne ? StreamerServiceLevelOne
                                         : *service == StreamerServiceChart  ? StreamerServiceChart
                                                                             : std::string_view();
    // An unknown service is skipped without setting known, so a message holding only unknown
    // services comes back as StreamerNotThisKind.
    if (serviceName.empty()) {
        return 0;
    }
    known = true;
    const int result = ApplyContent(*content, serviceName, context, stateCount);
    if (result != 0) {
        // Item errors are recorded without a service, so this fills in the data item's service
        // without replacing one already set.
        FillStreamerErrorService(error, serviceName);
    }
    return result;
}

}  // namespace

StreamerParseResult ParseStreamerData(std::string_view message, const NewYorkDate& sessionDate,
                                      const SchwabTimeConverter& converter, std::vector<SchwabSymbolState>& states,
                                      StreamerParseError& error, StreamerDataScratch& scratch) {
    // The error is reset so that a reason left from a previous message cannot block
    // RecordStreamerError's first-reason rule.
    error = StreamerParseError{};
    if (message.empty()) {
        RecordStreamerError(error, StreamerReasonEmptyPayload, "payload", StreamerServiceEnvelope);
        return StreamerInvalidMessage;
    }
    // These checks on the states run before the size check, so an empty or conflicting state list
    // is reported even for an oversized message.
    if (states.empty()) {
        RecordStreamerError(error, StreamerReasonMissingSymbol, "expected_symbol", StreamerServiceEnvelope);
        return StreamerInvalidMessage;
    }
    if (!HasDistinctSymbols(states)) {
        RecordStreamerError(error, StreamerReasonConflictingSymbols, "expected_symbols", StreamerServiceEnvelope);
        return StreamerInvalidMessage;
    }
    if (message.size() > MaxStreamerMessageBytes) {
        RecordStreamerError(error, StreamerReasonPayloadTooLarge, "payload", StreamerServiceEnvelope);
        return StreamerMessageTooLarge;
    }
    std::optional<std::string_view> data;
    JsonCursor envelope = JsonBeginObject(message);
    // The whole envelope is walked so that broken JSON after "data" still refuses the message;
    // other members are ignored.
    while (const auto member = JsonNextMember(envelope)) {
        if (member->key == "data") {
            if (data) {
                RecordStreamerError(error, StreamerReasonDuplicateField, "data", StreamerServiceEnvelope);
                return StreamerInvalidMessage;
            }
            data = member->value;
        }
    }
    if (!JsonCursorValid(envelope)) {
        RecordStreamerError(error, StreamerReasonInvalidJson, "payload", StreamerServiceEnvelope);
        return StreamerInvalidMessage;
    }
    // A message without "data" is not a data message.
    if (!data) {
        return StreamerNotThisKind;
    }
    // Working copies start only after every check that needs no item.
    WorkingStates working(states, scratch);
    ItemContext context{sessionDate, converter, working, error};
    bool known = false;
    std::size_t count = 0;
    JsonCursor items = JsonBeginArray(*data);
    while (const auto item = JsonNextElement(items)) {
        if (++count > MaxDataItems) {
            RecordStreamerError(error, StreamerReasonTooManyMembers, "data", StreamerServiceEnvelope);
            return StreamerInvalidMessage;
        }
        // Item results are StreamerParseResult values, with 0 meaning go on. A nonzero one is
        // returned as it is, and the states stay untouched.
        if (const int result = ApplyDataItem(*item, context, states.size(), known); result != 0) {
            return static_cast<StreamerParseResult>(result);
        }
    }
    if (!JsonCursorValid(items)) {
        RecordStreamerError(error, StreamerReasonInvalidJson, "data", StreamerServiceEnvelope);
        return StreamerInvalidMessage;
    }
    if (!known) {
        return StreamerNotThisKind;
    }
    working.Commit();
    // Changed wins over stale, and stale wins over unchanged.
    return context.changed ? StreamerDataChanged : context.stale ? StreamerDataStale : StreamerDataUnchanged;
}

StreamerParseResult ParseStreamerData(std::string_view message, const NewYorkDate& sessionDate,
                                      const SchwabTimeConverter& converter, std::vector<SchwabSymbolState>& states,
                                      StreamerParseError& error) {
    // A fresh scratch is made on each call, so this form allocates copies for every message that
    // touches a state.
    StreamerDataScratch scratch;
    return ParseStreamerData(message, sessionDate, converter, states, error, scratch);
}

}  // namespace vantora::broker
