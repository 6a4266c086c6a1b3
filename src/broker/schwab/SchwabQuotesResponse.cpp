/*
 * Reads a quotes answer: a top-level object keyed by symbol whose entry holds a "quote" object.
 * ParseQuotesResponse finds the wanted symbol's entry and its "quote", then ParseQuoteObject maps
 * member names to slots through QuoteMemberSlot, decodes them and hands the result to
 * ApplyDecodedQuote, whose outcome is translated into a QuotesResponse code. Each of the three
 * object levels is capped at MaxMembers members.
 */
#include "broker/JsonReader.h"
#include "broker/schwab/SchwabQuoteFields.h"
#include "broker/schwab/SchwabRestResponses.h"

namespace vantora::broker {
namespace {

// Members are counted before any name is matched, so unknown members also count toward the cap.
constexpr std::size_t MaxMembers = 128;

std::optional<SchwabQuoteSlot> QuoteMemberSlot(std::string_view name) {
    struct Entry {
        std::string_view name;
        SchwabQuoteSlot slot;
    };
    static constexpr Entry Table[] = {
        {"lastPrice", SchwabQuoteSlot::Last},
        {"bidPrice", SchwabQuoteSlot::Bid},
        {"askPrice", SchwabQuoteSlot::Ask},
        {"bidSize", SchwabQuoteSlot::BidSize},
        {"askSize", SchwabQuoteSlot::AskSize},
        {"totalVolume", SchwabQuoteSlot::Volume},
        {"highPrice", SchwabQuoteSlot::High},
        {"lowPrice", SchwabQuoteSlot::Low},
        {"closePrice", SchwabQuoteSlot::PreviousClose},
        {"52WeekHigh", SchwabQuoteSlot::FiftyTwoWeekHigh},
        {"52WeekLow", SchwabQuoteSlot::FiftyTwoWeekLow},
        {"securityStatus", SchwabQuoteSlot::Status},
        {"quoteTime", SchwabQuoteSlot::QuoteTime},
        {"tradeTime", SchwabQuoteSlot::TradeTime},
    };
    // Linear search over the fourteen names; an unknown name gives empty and the caller skips that
    // member.
    for (const Entry& entry : Table) {
        if (entry.name == name) {
            return entry.slot;
        }
    }
    return std::nullopt;
}

int ParseQuoteObject(std::string_view object, Quote& row, SchwabQuoteTimes& times) {
    DecodedQuote decoded;
    std::size_t members = 0;
    JsonCursor cursor = JsonBeginObject(object);
    while (const auto member = JsonNextMember(cursor)) {
        if (++members > MaxMembers) {
            return QuotesResponseInvalid;
        }
        const auto slot = QuoteMemberSlot(member->key);
        // The quotes answer reports an unknown status text as not reported, unlike the stream.
        if (slot && !ReadSchwabQuoteSlot(*slot, member->value, UnknownStatusRule::NotReported, decoded)) {
            return QuotesResponseInvalid;
        }
    }
    if (!JsonCursorValid(cursor)) {
        return QuotesResponseInvalid;
    }
    // An object with no recognised member is reported as no quote data rather than invalid.
    if (!decoded.Carried()) {
        return QuotesResponseNoQuoteData;
    }
    switch (ApplyDecodedQuote(decoded, row, times.quoteTime, times.tradeTime)) {
    case QuoteApplyChanged:
        return QuotesResponseChanged;
    case QuoteApplyUnchanged:
        return QuotesResponseUnchanged;
    case QuoteApplyStale:
        return QuotesResponseStale;
    // QuoteApplyInvalidRange and any other result become Invalid.
    default:
        return QuotesResponseInvalid;
    }
}

// True when "errors"/"invalidSymbols" is an array that names symbol.
bool ListsInvalidSymbol(std::string_view errors, std::string_view symbol) {
    const auto list = JsonFindMember(errors, "invalidSymbols");
    if (!list) {
        return false;
    }
    JsonCursor cursor = JsonBeginArray(*list);
    while (const auto element = JsonNextElement(cursor)) {
        // A non-string element simply fails the compare; a match counts only while the array
        // cursor is still valid.
        if (JsonReadString(*element) == symbol) {
            return JsonCursorValid(cursor);
        }
    }
    return false;
}

}  // namespace

int ParseQuotesResponse(std::string_view body, std::string_view symbol, Quote& row, SchwabQuoteTimes& times) {
    if (body.empty() || body.size() > MaxQuotesResponseBytes || symbol.empty()) {
        return QuotesResponseInvalid;
    }
    // A row already bound to a different symbol is reported as not found without parsing.
    if (!row.symbol.empty() && row.symbol != symbol) {
        return QuotesResponseSymbolNotFound;
    }
    std::optional<std::string_view> entry;
    std::optional<std::string_view> errors;
    std::size_t members = 0;
    JsonCursor cursor = JsonBeginObject(body);
    while (const auto member = JsonNextMember(cursor)) {
        if (++members > MaxMembers) {
            return QuotesResponseInvalid;
        }
        // Only an exact key match counts, and a second copy is invalid; of repeated "errors"
        // members the first is kept.
        if (member->key == symbol) {
            if (entry) {
                return QuotesResponseInvalid;
            }
            entry = member->value;
        } else if (member->key == "errors" && !errors) {
            errors = member->value;
        }
    }
    if (!JsonCursorValid(cursor)) {
        return QuotesResponseInvalid;
    }
    if (!entry) {
        // A missing entry is UnknownSymbol only when "errors" lists the symbol, otherwise
        // SymbolNotFound.
        return errors && ListsInvalidSymbol(*errors, symbol) ? QuotesResponseUnknownSymbol
                                                             : QuotesResponseSymbolNotFound;
    }
    std::optional<std::string_view> quote;
    members = 0;
    JsonCursor inner = JsonBeginObject(*entry);
    while (const auto member = JsonNextMember(inner)) {
        if (++members > MaxMembers) {
            return QuotesResponseInvalid;
        }
        if (member->key == "quote") {
            if (quote) {
                return QuotesResponseInvalid;
            }
            quote = member->value;
        }
    }
    if (!JsonCursorValid(inner)) {
        return QuotesResponseInvalid;
    }
    // An entry without a "quote" object means no quote data.
    if (!quote) {
        return QuotesResponseNoQuoteData;
    }
    return ParseQuoteObject(*quote, row, times);
}

}  // namespace vantora::broker
