/*
 * Tests the pure helpers behind the Alpaca client: building the stream's subscription and
 * authentication messages within their size budgets, checking subscription confirmations and
 * finding a symbol's index in an event, building percent-encoded symbol URLs and ISO dates for
 * REST, and parsing a snapshot body into quote fields, event times and bars, with the exact error
 * text for each kind of bad input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/alpaca/AlpacaRest.h"
#include "broker/alpaca/AlpacaStreamMessages.h"

namespace {

namespace broker = vantora::broker;
using broker::QuoteField;

// Each symbol is length bytes long: the first min(length, 5) characters come from the decimal text
// of 10000 + i and any rest stays 'A'.
std::vector<std::string> SymbolsOfLength(std::size_t count, std::size_t length) {
    std::vector<std::string> symbols;
    for (std::size_t i = 0; i < count; ++i) {
        std::string symbol(length, 'A');
        symbol.replace(0, std::min<std::size_t>(length, 5), std::to_string(10000 + i).substr(0, length));
        symbols.push_back(symbol);
    }
    return symbols;
}

TEST(AlpacaStreamMessages, SubscriptionMessagesAndTheirBudgets) {
    std::string message;
    // Feed 0 subscribes dailyBars, bars and updatedBars only; feed 1 adds trades, quotes and
    // statuses, and symbols are JSON-escaped, as A\"B shows.
    ASSERT_TRUE(broker::BuildSubscriptionMessage({"AAPL", "BRK.B"}, 0, message));
    EXPECT_EQ(message, R"({"action":"subscribe","dailyBars":["AAPL","BRK.B"],"bars":["AAPL","BRK.B"],)"
                       R"("updatedBars":["AAPL","BRK.B"]})");
    ASSERT_TRUE(broker::BuildSubscriptionMessage({"A\"B"}, 1, message));
    EXPECT_EQ(message, R"({"action":"subscribe","trades":["A\"B"],"quotes":["A\"B"],"statuses":["A\"B"],)"
                       R"("dailyBars":["A\"B"],"bars":["A\"B"],"updatedBars":["A\"B"]})");

    // 30 four-letter symbols: a list of 211 bytes fits both.
    const auto thirty = SymbolsOfLength(30, 4);
    // 211 bytes = 30 symbols × (4 letters + 2 quotes) + 29 commas + 2 brackets.
    EXPECT_TRUE(broker::BuildSubscriptionMessage(thirty, 0, message));
    EXPECT_TRUE(broker::BuildSubscriptionMessage(thirty, 1, message));
    // One symbol making a list of 10891 bytes: bootstrap only. 21782 bytes: neither.
    const std::vector<std::string> middle{std::string(10891 - 4, 'M')};
    EXPECT_TRUE(broker::BuildSubscriptionMessage(middle, 0, message));
    EXPECT_FALSE(broker::BuildSubscriptionMessage(middle, 1, message));
    const std::vector<std::string> large{std::string(21782 - 4, 'L')};
    EXPECT_FALSE(broker::BuildSubscriptionMessage(large, 0, message));
    // An empty list, a feed of 2 and an empty symbol each refuse to build a message.
    EXPECT_FALSE(broker::BuildSubscriptionMessage({}, 0, message));
    EXPECT_FALSE(broker::BuildSubscriptionMessage({"AAPL"}, 2, message));
    EXPECT_FALSE(broker::BuildSubscriptionMessage({""}, 0, message));
}

TEST(AlpacaStreamMessages, AuthenticationMessageAndItsLimit) {
    broker::sensitive::SensitiveString message;
    // The key's backslash and the secret's quote are escaped in the built message.
    ASSERT_TRUE(broker::BuildAuthenticationMessage(broker::AlpacaCredentials("K\\1", "S\"2", 0), message));
    EXPECT_EQ(message.view(), R"({"action":"auth","key":"K\\1","secret":"S\"2"})");
    // With a one-byte key, a secret of 32743 bytes still builds and one byte more does not.
    EXPECT_TRUE(
        broker::BuildAuthenticationMessage(broker::AlpacaCredentials("k", std::string(32743, 's'), 0), message));
    EXPECT_FALSE(
        broker::BuildAuthenticationMessage(broker::AlpacaCredentials("k", std::string(32744, 's'), 0), message));
}

TEST(AlpacaStreamMessages, ConfirmationsAndSymbolLookup) {
    const std::vector<std::string> symbols{"AAPL", "MSFT"};
    const std::string bootstrap =
        R"({"T":"subscription","dailyBars":["MSFT","AAPL","X"],"bars":[1,"AAPL","MSFT"],"updatedBars":["AAPL","MSFT"]})";
    // For the bootstrap check only dailyBars, bars and updatedBars must list every symbol, in any
    // order, with extra names and non-string entries allowed; the full check also needs the trade,
    // quote and status streams.
    EXPECT_TRUE(broker::AreStreamsConfirmed(bootstrap, symbols, false));
    EXPECT_FALSE(broker::AreStreamsConfirmed(bootstrap, symbols, true));
    const std::string missingBar =
        R"({"T":"subscription","dailyBars":["AAPL","MSFT"],"bars":["AAPL"],"updatedBars":["AAPL","MSFT"]})";
    EXPECT_FALSE(broker::AreStreamsConfirmed(missingBar, symbols, false));
    std::string full = R"({"T":"subscription")";
    for (const char* stream : {"trades", "quotes", "statuses", "dailyBars", "bars", "updatedBars", "corrections"}) {
        full += std::string(",\"") + stream + R"(":["AAPL","MSFT"])";
    }
    // The full check needs cancelErrors as well as the seven other lists.
    EXPECT_FALSE(broker::AreStreamsConfirmed(full + "}", symbols, true)) << "cancelErrors missing";
    EXPECT_TRUE(broker::AreStreamsConfirmed(full + R"(,"cancelErrors":["AAPL","MSFT"]})", symbols, true));
    // A list with a trailing comma or a missing comma is rejected.
    EXPECT_FALSE(broker::ListsEverySymbol(R"({"bars":["AAPL",})", symbols, "bars"));
    // A malformed tail fails even after every symbol was found.
    EXPECT_FALSE(broker::ListsEverySymbol(R"({"bars":["AAPL","MSFT" 1]})", symbols, "bars"));
    // With no symbols to find, a missing list still passes.
    EXPECT_TRUE(broker::ListsEverySymbol(R"({})", {}, "bars"));

    // The index comes from the event's S field matched against the given symbols; an unknown or
    // empty symbol gives no index.
    EXPECT_EQ(broker::FindSymbolIndex(R"({"T":"q","S":"MSFT"})", symbols), 1u);
    EXPECT_FALSE(broker::FindSymbolIndex(R"({"T":"q","S":"IBM"})", symbols));
    EXPECT_FALSE(broker::FindSymbolIndex(R"({"T":"q","S":""})", symbols));
}

TEST(AlpacaRest, UrlsAndDates) {
    EXPECT_EQ(broker::AlpacaSymbolUrl("https://h", "BRK.B"), "https://h/v2/stocks/BRK.B");
    // Reserved characters in a symbol are percent-encoded so the symbol stays one path segment,
    // while the dot inside BRK.B is kept.
    EXPECT_EQ(broker::AlpacaSymbolUrl("https://h", "A/B?c=d&e"), "https://h/v2/stocks/A%2FB%3Fc%3Dd%26e");
    // A symbol made only of dots is encoded as %2E, since a bare . or .. would act as a dot
    // segment in the URL path.
    EXPECT_EQ(broker::AlpacaSymbolUrl("https://h", "."), "https://h/v2/stocks/%2E");
    EXPECT_EQ(broker::AlpacaSymbolUrl("https://h", ".."), "https://h/v2/stocks/%2E%2E");
    EXPECT_EQ(broker::FormatIsoDate({2026, 6, 5}), "2026-06-05");
    // Years are zero-padded to four digits; a five-digit year, month 13 and day 0 give no text.
    EXPECT_EQ(broker::FormatIsoDate({1, 1, 1}), "0001-01-01");
    EXPECT_FALSE(broker::FormatIsoDate({10000, 1, 1}));
    EXPECT_FALSE(broker::FormatIsoDate({2026, 13, 1}));
    EXPECT_FALSE(broker::FormatIsoDate({2026, 1, 0}));
}

TEST(AlpacaRest, SnapshotParsing) {
    broker::ParsedAlpacaSnapshot snapshot;
    std::string error;
    ASSERT_TRUE(
        broker::ParseSnapshot(R"({"symbol":"AAPL","latestTrade":{"p":190.25,"t":"2026-06-15T14:00:00Z","x":"V"},)"
                              R"("latestQuote":{"bp":0,"ap":190.3,"bs":0,"as":7,"t":"2026-06-15T14:00:01.5Z"},)"
                              R"("dailyBar":{"h":191,"l":189,"v":12345,"t":"2026-06-15T04:00:00Z"},)"
                              R"("minuteBar":{"o":190,"h":190.5,"l":189.5,"c":190.2,"t":"2026-06-15T13:59:00Z"}})",
                              "AAPL", snapshot, error))
        << error;
    EXPECT_DOUBLE_EQ(snapshot.quote[QuoteField::Last].AsDouble(), 190.25);
    // A bid price of 0 leaves Bid absent, while sizes are taken as shares without scaling.
    EXPECT_FALSE(snapshot.quote[QuoteField::Bid].present) << "0 means no bid";
    EXPECT_EQ(snapshot.quote[QuoteField::AskSize].AsInteger(), 7u) << "shares, unscaled";
    EXPECT_TRUE(snapshot.times.tradeTimeFromSnapshot);
    // The fraction .5 in the quote timestamp becomes 500000000 nanoseconds.
    EXPECT_EQ(snapshot.times.lastQuoteTime->nanoseconds, 500000000);
    ASSERT_TRUE(snapshot.dailyBar && snapshot.minuteBar);
    EXPECT_EQ(snapshot.dailyBar->volume, 12345u);
    EXPECT_DOUBLE_EQ(snapshot.minuteBar->open, 190.0);

    // A null latestTrade is accepted and leaves Last absent.
    ASSERT_TRUE(broker::ParseSnapshot(R"({"symbol":"AAPL","latestTrade":null})", "AAPL", snapshot, error));
    EXPECT_FALSE(snapshot.quote[QuoteField::Last].present);

    struct Bad {
        const char* body;
        const char* text;
    };
    // A wrong or missing symbol, a text price, a negative size, a missing or malformed timestamp,
    // and a minute bar whose open of 5 lies above its high of 2 each fail with their own text.
    const Bad bad[] = {
        {R"({"symbol":"MSFT"})", "Alpaca returned a snapshot for a different symbol"},
        {R"({"latestTrade":null})", "Alpaca returned a snapshot for a different symbol"},
        {R"({"symbol":"AAPL","latestTrade":{"p":"x","t":"2026-06-15T14:00:00Z"}})",
         "Alpaca returned an invalid numeric field"},
        {R"({"symbol":"AAPL","latestQuote":{"bp":1,"ap":2,"bs":-1,"as":1,"t":"2026-06-15T14:00:00Z"}})",
         "Alpaca returned an invalid integer field"},
        {R"({"symbol":"AAPL","latestTrade":{"p":1}})", "Alpaca returned a missing market data timestamp"},
        {R"({"symbol":"AAPL","dailyBar":{"h":1,"l":1,"v":1,"t":"x"}})",
         "Alpaca returned an invalid market data timestamp"},
        {R"({"symbol":"AAPL","minuteBar":{"o":5,"h":2,"l":1,"t":"2026-06-15T14:00:00Z"}})",
         "Alpaca returned an invalid snapshot minute bar"},
    };
    for (const auto& b : bad) {
        // The error is cleared before each case so the comparison sees only this call's text.
        error.clear();
        EXPECT_FALSE(broker::ParseSnapshot(b.body, "AAPL", snapshot, error)) << b.body;
        EXPECT_EQ(error, b.text) << b.body;
    }
}

}  // namespace
