/*
 * Decodes one LEVELONE_EQUITIES streamer content item into a Quote. LevelOneSlot maps member names
 * to quote slots. DecodeLevelOneContent checks the item's size and the quote's symbol, then feeds
 * every member through ReadContentMembers to a reader that fills a DecodedQuote. After matching
 * the item's symbol it applies the decoded values and turns the apply result into a content code.
 */
#include "broker/JsonReader.h"
#include "broker/schwab/SchwabQuoteFields.h"
#include "broker/schwab/SchwabStreamerContent.h"

namespace vantora::broker {
namespace {

// The subscribed LEVELONE_EQUITIES members; anything else is skipped unread.
std::optional<SchwabQuoteSlot> LevelOneSlot(std::string_view name) {
    // Single-character names 1, 2, 3, 4, 5 and 8 and the two-character names below map to slots.
    // Any other name, such as 6, 9 or an unlisted pair, yields nullopt and its member is skipped.
    if (name.size() == 1) {
        switch (name[0]) {
        case '1':
            return SchwabQuoteSlot::Bid;
        case '2':
            return SchwabQuoteSlot::Ask;
        case '3':
            return SchwabQuoteSlot::Last;
        case '4':
            return SchwabQuoteSlot::BidSize;
        case '5':
            return SchwabQuoteSlot::AskSize;
        case '8':
            return SchwabQuoteSlot::Volume;
        default:
            return std::nullopt;
        }
    }
    if (name == "10") {
        return SchwabQuoteSlot::High;
    }
    if (name == "11") {
        return SchwabQuoteSlot::Low;
    }
    if (name == "12") {
        return SchwabQuoteSlot::PreviousClose;
    }
    if (name == "19") {
        return SchwabQuoteSlot::FiftyTwoWeekHigh;
    }
    if (name == "20") {
        return SchwabQuoteSlot::FiftyTwoWeekLow;
    }
    if (name == "32") {
        return SchwabQuoteSlot::Status;
    }
    if (name == "34") {
        return SchwabQuoteSlot::QuoteTime;
    }
    if (name == "35") {
        return SchwabQuoteSlot::TradeTime;
    }
    return std::nullopt;
}

}  // namespace

int DecodeLevelOneContent(std::string_view item, std::string_view expectedSymbol, Quote& quote,
                          std::optional<std::uint64_t>& quoteTime, std::optional<std::uint64_t>& tradeTime,
                          bool& carriesTrade, StreamerParseError& error) noexcept {
    // Reset first so that every early return leaves it false.
    carriesTrade = false;
    if (!CheckContentItemSize(item, error)) {
        return ContentInvalid;
    }
    // A quote that already holds a different symbol is refused before any parsing. An empty quote
    // symbol accepts an item for any expected symbol.
    if (!quote.symbol.empty() && quote.symbol != expectedSymbol) {
        RecordStreamerError(error, StreamerReasonUnexpectedSymbol, "symbol");
        return ContentOtherSymbol;
    }
    DecodedQuote decoded;
    StreamerItemSymbol symbol;
    const auto readMember = [&decoded, &error](std::string_view name, std::string_view value) {
        const auto slot = LevelOneSlot(name);
        if (!slot) {
            return true;
        }
        // The slot's bit in slotsRead is sampled before the read. A failing second occurrence of a
        // slot is then reported as a duplicate field rather than as an invalid value.
        const bool duplicate = ((decoded.slotsRead >> static_cast<unsigned>(*slot)) & 1) != 0;
        if (!ReadSchwabQuoteSlot(*slot, value, UnknownStatusRule::Unchanged, decoded)) {
            RecordStreamerError(error, duplicate ? StreamerReasonDuplicateField : StreamerReasonInvalidFieldValue,
                                name);
            return false;
        }
        return true;
    };
    if (!ReadContentMembers(item, symbol, error, readMember)) {
        return ContentInvalid;
    }
    // CheckItemSymbol is given ContentInvalid as its failure code and returns either
    // ItemSymbolMatches or a code that is passed back unchanged.
    if (const int checked = CheckItemSymbol(symbol, expectedSymbol, ContentInvalid, error);
        checked != ItemSymbolMatches) {
        return checked;
    }
    // The symbol matched but no mapped member was carried, so the quote is left untouched.
    if (!decoded.Carried()) {
        return ContentNoData;
    }
    switch (ApplyDecodedQuote(decoded, quote, quoteTime, tradeTime)) {
    case QuoteApplyStale:
        return ContentStale;
    case QuoteApplyInvalidRange:
        RecordStreamerError(error, StreamerReasonInvalidRange, "10/11/19/20");
        return ContentInvalid;
    case QuoteApplyUnchanged:
        return ContentUnchanged;
    default:
        // A change counts as a trade only when Last was carried and a trade time was read with it.
        carriesTrade = decoded.CarriesSet(QuoteField::Last) && decoded.tradeTime.has_value();
        return ContentChanged;
    }
}

}  // namespace vantora::broker
