/*
 * Tests the streamer message parsers on the StreamerDataTest fixture, which subscribes AAPL and
 * MSFT for the session date and keeps each message alive for error views. Level-one cases map
 * numbered fields onto the AAPL quote and check all-or-nothing application, range checks against
 * stored values, stale times, session advance and envelope faults. Each refused case also compares
 * the formatted service/field/reason error text. Further tests cover login responses that must
 * echo the correlation id, success codes, heartbeat notifies, notify codes and the error
 * formatter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/schwab/SchwabStreamerFixture.h"
#include "broker/schwab/SchwabStreamerMessages.h"

namespace {

namespace broker = vantora::broker;
using broker::QuoteField;
using vantora::test::NewYorkMs;

// Shortcuts that read fields of the AAPL quote, the first fixture state.
class LevelOneTest : public vantora::test::StreamerDataTest {
protected:
    double Price(QuoteField field) { return Aapl()[field].AsDouble(); }
    std::uint64_t Integer(QuoteField field) { return Aapl()[field].AsInteger(); }
    bool Has(QuoteField field) { return Aapl()[field].present; }
};

TEST_F(LevelOneTest, EveryFieldReachesTheQuoteWithSizesInShares) {
    // Fields 1 to 3 are bid, ask and last, 4 and 5 the sizes, and 8 the volume. 10 and 11 are high
    // and low, 12 the previous close, 19 and 20 the 52-week range, 32 the status, and 34 and 35
    // the quote and trade times. Field 99 is not one of them and is skipped.
    const std::string message = LevelOne(
        R"({"key":"AAPL","0":"AAPL","1":190.5,"2":190.7,"3":190.6,"4":7,"5":3,"8":1200300,"10":191.2,"11":188.9,)"
        R"("12":189.75,"19":260.1,"20":164.08,"32":"Halted","34":)" +
        std::to_string(NewYorkMs(10, 0)) + R"(,"35":)" + std::to_string(NewYorkMs(10, 0)) + R"(,"99":"ignored"})");
    ASSERT_EQ(Parse(message), broker::StreamerDataChanged) << Error();
    EXPECT_DOUBLE_EQ(Price(QuoteField::Bid), 190.5);
    EXPECT_DOUBLE_EQ(Price(QuoteField::Ask), 190.7);
    EXPECT_DOUBLE_EQ(Price(QuoteField::Last), 190.6);
    // Sizes arrive in lots of 100, so 7 and 3 become 700 and 300 shares.
    EXPECT_EQ(Integer(QuoteField::BidSize), 700u);
    EXPECT_EQ(Integer(QuoteField::AskSize), 300u);
    EXPECT_EQ(Integer(QuoteField::Volume), 1200300u);
    EXPECT_DOUBLE_EQ(Price(QuoteField::High), 191.2);
    EXPECT_DOUBLE_EQ(Price(QuoteField::Low), 188.9);
    EXPECT_DOUBLE_EQ(Price(QuoteField::PreviousClose), 189.75);
    EXPECT_DOUBLE_EQ(Price(QuoteField::FiftyTwoWeekHigh), 260.1);
    EXPECT_DOUBLE_EQ(Price(QuoteField::FiftyTwoWeekLow), 164.08);
    EXPECT_EQ(Aapl().status, broker::TradingStatusHalted);
    EXPECT_EQ(states[0].quoteTime, NewYorkMs(10, 0));
    EXPECT_EQ(states[0].tradeTime, NewYorkMs(10, 0));
    EXPECT_EQ(Parse(message), broker::StreamerDataUnchanged) << "a repeat changes nothing";

    EXPECT_EQ(Parse(LevelOne(R"({"key":"AAPL","32":"Unlisted"})")), broker::StreamerDataUnchanged);
    EXPECT_EQ(Aapl().status, broker::TradingStatusHalted) << "an unknown status leaves the stored one";
}

TEST_F(LevelOneTest, ZerosClearQuoteSidesButNeverWipeOrFailRequiredPrices) {
    ASSERT_EQ(Parse(LevelOne(R"({"key":"AAPL","1":1.5,"3":2,"4":2,"12":1.9,"19":3,"20":1})")), 2);
    // Zero clears the bid and bid size and sets volume to a present 0. It is ignored for last,
    // previous close and the 52-week pair, which keep 2, 1.9, 3 and 1.
    ASSERT_EQ(Parse(LevelOne(R"({"key":"AAPL","1":0,"4":0,"8":0,"3":0,"12":0,"19":0,"20":0})")), 2) << Error();
    EXPECT_FALSE(Has(QuoteField::Bid));
    EXPECT_FALSE(Has(QuoteField::BidSize));
    EXPECT_TRUE(Has(QuoteField::Volume));
    EXPECT_EQ(Integer(QuoteField::Volume), 0u);
    EXPECT_DOUBLE_EQ(Price(QuoteField::Last), 2.0);
    EXPECT_DOUBLE_EQ(Price(QuoteField::PreviousClose), 1.9);
    EXPECT_DOUBLE_EQ(Price(QuoteField::FiftyTwoWeekHigh), 3.0);
    EXPECT_DOUBLE_EQ(Price(QuoteField::FiftyTwoWeekLow), 1.0);
}

TEST_F(LevelOneTest, RefusedItemsNameServiceFieldAndReason) {
    struct Case {
        const char* content;
        int result;
        const char* error;
    };
    // 184467440737095517 times 100 overflows 64 bits, since 18446744073709551700 is more than
    // 18446744073709551615. Truncated text is reported at the STREAMER payload level, while a
    // content item that is not an object names content. 1e400 is beyond the double range. Only the
    // unsubscribed key yields 6.
    const Case cases[] = {
        {R"({"key":"AAPL","4":184467440737095517})", 8,
         "service=LEVELONE_EQUITIES; field=4; reason=invalid_field_value"},
        {R"({"key":"AAPL","3":-1})", 8, "service=LEVELONE_EQUITIES; field=3; reason=invalid_field_value"},
        {R"({"key":"AAPL","1":"190"})", 8, "service=LEVELONE_EQUITIES; field=1; reason=invalid_field_value"},
        {R"({"key":"AAPL","1":1,"1":2})", 8, "service=LEVELONE_EQUITIES; field=1; reason=duplicate_field"},
        {R"({"key":"AAPL","10":5,"11":6})", 8, "service=LEVELONE_EQUITIES; field=10/11/19/20; reason=invalid_range"},
        {R"({"key":"AAPL","19":5,"20":6})", 8, "service=LEVELONE_EQUITIES; field=10/11/19/20; reason=invalid_range"},
        {R"({"key":"TSLA","3":1})", 6, "service=LEVELONE_EQUITIES; field=key/0; reason=unexpected_symbol"},
        {R"({"key":"AAPL","0":"MSFT","3":1})", 8, "service=LEVELONE_EQUITIES; field=key/0; reason=conflicting_symbols"},
        {R"({"3":1})", 8, "service=LEVELONE_EQUITIES; field=key/0; reason=missing_symbol"},
        {R"({"key":"","3":1})", 8, "service=LEVELONE_EQUITIES; field=key; reason=invalid_field_value"},
        {R"({"key":"AAPL","3":1)", 8, "service=STREAMER; field=payload; reason=invalid_json"},
        {R"(5)", 8, "service=LEVELONE_EQUITIES; field=content; reason=invalid_json"},
        {R"({"key":"AAPL","3":1,"35":1e400})", 8, "service=LEVELONE_EQUITIES; field=35; reason=invalid_field_value"},
    };
    for (const Case& refused : cases) {
        EXPECT_EQ(Parse(LevelOne(refused.content)), refused.result) << refused.content;
        EXPECT_EQ(Error(), refused.error) << refused.content;
        // The fixture persists across cases, so this also proves that no refused case left a Last
        // behind.
        EXPECT_FALSE(Has(QuoteField::Last)) << refused.content;
    }
}

TEST_F(LevelOneTest, AMessageIsAppliedWholeOrNotAtAll) {
    const std::string good = Item("LEVELONE_EQUITIES", R"({"key":"AAPL","3":10.5})");
    const std::string bad = Item("LEVELONE_EQUITIES", R"({"key":"MSFT","3":"x"})");
    // The bad MSFT item fails the whole message, so the valid AAPL item before it is not applied
    // either.
    EXPECT_EQ(Parse(Message(good + "," + bad)), broker::StreamerInvalidMessage);
    EXPECT_FALSE(Has(QuoteField::Last));
    EXPECT_EQ(Parse(Message(good)), broker::StreamerDataChanged);
    EXPECT_EQ(Parse(Message(bad)), broker::StreamerInvalidMessage);
    EXPECT_DOUBLE_EQ(Price(QuoteField::Last), 10.5);
}

TEST_F(LevelOneTest, RangeChecksUseTheStoredOtherSide) {
    ASSERT_EQ(Parse(LevelOne(R"({"key":"MSFT","11":6})")), broker::StreamerDataChanged) << "no stored High";
    ASSERT_EQ(Parse(LevelOne(R"({"key":"AAPL","10":5})")), broker::StreamerDataChanged);
    // AAPL now stores a High of 5, so a lone Low of 6 is refused against it.
    EXPECT_EQ(Parse(LevelOne(R"({"key":"AAPL","11":6})")), broker::StreamerInvalidMessage);
    EXPECT_EQ(Parse(LevelOne(R"({"key":"AAPL","10":0,"11":6})")), broker::StreamerDataChanged)
        << "a cleared High no longer bounds Low";
}

TEST_F(LevelOneTest, OlderQuoteAndTradeTimesAreSkipped) {
    // Each item sets the bid to the given price plus one timestamp member, where 34 is the quote
    // time and 35 the trade time.
    const auto at = [](const char* member, std::uint64_t ms, double price) {
        return std::string(R"({"key":"AAPL","1":)") + std::to_string(price) + ",\"" + member +
               "\":" + std::to_string(ms) + "}";
    };
    ASSERT_EQ(Parse(LevelOne(at("34", NewYorkMs(10, 0), 1.0))), broker::StreamerDataChanged);
    // This is one millisecond earlier than the stored quote time, so the item is stale and bid 2
    // is not written.
    EXPECT_EQ(Parse(LevelOne(at("34", NewYorkMs(10, 0) - 1, 2.0))), broker::StreamerDataStale);
    EXPECT_EQ(Parse(LevelOne(at("34", NewYorkMs(10, 0), 3.0))), broker::StreamerDataChanged) << "equal time";
    ASSERT_EQ(Parse(LevelOne(at("35", NewYorkMs(10, 0), 4.0))), broker::StreamerDataChanged);
    // A trade time earlier than the stored one is stale too, so the bid stays 4 from the previous
    // item.
    EXPECT_EQ(Parse(LevelOne(at("35", NewYorkMs(9, 59), 5.0))), broker::StreamerDataStale);
    EXPECT_DOUBLE_EQ(Price(QuoteField::Bid), 4.0);
}

TEST_F(LevelOneTest, TradesFeedTheSessionRecordAndALaterDateEndsTheSession) {
    // A trade at 9:30:05 falls in the opening range, so OpeningRangeHigh takes its price of 101.
    ASSERT_EQ(Parse(LevelOne(R"({"key":"AAPL","3":101,"35":)" + std::to_string(NewYorkMs(9, 30, 5)) + "}")), 2);
    EXPECT_DOUBLE_EQ(Price(QuoteField::OpeningRangeHigh), 101.0);

    const auto before = states[1].quote;
    const std::string nextDay = R"({"key":"AAPL","3":102,"35":)" + std::to_string(NewYorkMs(4, 0, 0, 1)) + "}";
    // The AAPL trade carries a later date, so the parse reports the session advanced and applies
    // nothing: neither MSFT's 7 nor AAPL's 102 is stored.
    EXPECT_EQ(
        Parse(Message(Item("LEVELONE_EQUITIES", R"({"key":"MSFT","3":7})") + "," + Item("LEVELONE_EQUITIES", nextDay))),
        broker::StreamerSessionAdvanced);
    EXPECT_DOUBLE_EQ(Price(QuoteField::Last), 101.0);
    EXPECT_FALSE(states[1].quote[QuoteField::Last].present);

    ASSERT_EQ(Parse(LevelOne(R"({"key":"MSFT","3":99,"35":)" + std::to_string(NewYorkMs(9, 31, 0, -1)) + "}")), 2)
        << "a trade of an earlier date moves Last only";
    EXPECT_DOUBLE_EQ(states[1].quote[QuoteField::Last].AsDouble(), 99.0);
    EXPECT_FALSE(states[1].quote[QuoteField::OpeningRangeHigh].present);
}

TEST_F(LevelOneTest, EnvelopeFaults) {
    struct Case {
        std::string message;
        int result;
        const char* error;
    };
    std::string oversize = LevelOne(R"({"key":"AAPL","3":1})");
    // Spaces go in right after the opening brace, so the JSON stays valid and only the byte limit
    // is broken, by one byte over MaxStreamerMessageBytes.
    oversize.insert(1, broker::MaxStreamerMessageBytes + 1 - oversize.size(), ' ');
    std::string seventeen;
    for (int item = 0; item < 17; ++item) {
        seventeen += (item ? "," : "") + Item("LEVELONE_EQUITIES", R"({"key":"AAPL","3":1})");
    }
    // A notify envelope and an unknown service return 1 with an empty error. Every other fault
    // names where it was found: the envelope as STREAMER, or an item by its service.
    const Case cases[] = {
        {"", 8, "service=STREAMER; field=payload; reason=empty_payload"},
        {oversize, 9, "service=STREAMER; field=payload; reason=payload_too_large"},
        {R"({"data":[],"data":[]})", 8, "service=STREAMER; field=data; reason=duplicate_field"},
        {R"({"data":[)", 8, "service=STREAMER; field=payload; reason=invalid_json"},
        {R"({"notify":[{"heartbeat":"1"}]})", 1, "service=STREAMER; field=envelope; reason=none"},
        {Message(Item("ACCT_ACTIVITY", "{}")), 1, "service=STREAMER; field=envelope; reason=none"},
        {Message(seventeen), 8, "service=STREAMER; field=data; reason=too_many_members"},
        {Message(R"({"content":[]})"), 8, "service=STREAMER; field=service; reason=missing_field"},
        {Message(R"({"service":"CHART_EQUITY"})"), 8, "service=CHART_EQUITY; field=content; reason=missing_field"},
        {Message(R"({"service":7,"content":[]})"), 8, "service=STREAMER; field=service; reason=invalid_field_value"},
        {Message(R"({"service":"CHART_EQUITY","content":[],"content":[]})"), 8,
         "service=CHART_EQUITY; field=content; reason=duplicate_field"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(Parse(test.message), test.result) << test.message.substr(0, 80);
        EXPECT_EQ(Error(), test.error) << test.message.substr(0, 80);
    }
    EXPECT_EQ(Parse(Message(Item("LEVELONE_EQUITIES", ""))), broker::StreamerDataUnchanged)
        << "an empty content array is a known service with nothing in it";

    // Two states with the same symbol make the expected list itself inconsistent, and an empty
    // state list leaves nothing to match.
    states[1].quote.symbol = "AAPL";
    EXPECT_EQ(Parse(LevelOne(R"({"key":"AAPL","3":1})")), broker::StreamerInvalidMessage);
    EXPECT_EQ(Error(), "service=STREAMER; field=expected_symbols; reason=conflicting_symbols");
    states.clear();
    EXPECT_EQ(Parse(LevelOne(R"({"key":"AAPL","3":1})")), broker::StreamerInvalidMessage);
    EXPECT_EQ(Error(), "service=STREAMER; field=expected_symbol; reason=missing_symbol");
}

TEST(SchwabStreamerResponses, ConfirmationsMustEchoTheCorrelIdAndCarryACode) {
    // Builds one response entry with the given correlation id and raw code text, so -1 and a
    // missing code can be tried.
    const auto entry = [](const char* correl, const char* code) {
        return std::string(R"({"service":"ADMIN","command":"LOGIN","requestid":"0","SchwabClientCorrelId":")") +
               correl + R"(","timestamp":1,"content":{"code":)" + code + R"(,"msg":"server=s1"}})";
    };
    std::vector<broker::StreamerResponse> out;
    const std::string two = R"({"response":[)" + entry("R", "0") + "," + entry("R", "12") + "]}";  // out views it
    // Entries keep their order, and each code is read as an unsigned number.
    ASSERT_EQ(broker::ParseStreamerResponses(two, "R", out), broker::StreamerResponsesParsed);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].service, "ADMIN");
    EXPECT_EQ(out[0].command, "LOGIN");
    EXPECT_EQ(out[0].requestid, "0");
    EXPECT_EQ(out[1].code, 12u);

    std::string seventeen;
    for (int index = 0; index < 17; ++index) {
        seventeen += (index ? "," : "") + entry("R", "0");
    }
    std::string oversize = R"({"response":[)" + entry("R", "0") + "]}";
    oversize.append(broker::MaxStreamerMessageBytes + 1 - oversize.size(), ' ');
    // Refused with 8: seventeen entries, a foreign correlation id, an empty list, an entry without
    // content, a negative code, a duplicate response key and empty input. A data envelope gives 1,
    // and one byte over the limit gives 9.
    const std::pair<std::string, int> cases[] = {
        {R"({"response":[)" + seventeen + "]}", 8},
        {R"({"response":[)" + entry("other", "0") + "]}", 8},
        {R"({"response":[]})", 8},
        {R"({"response":[{"service":"ADMIN","command":"LOGIN","requestid":"0","SchwabClientCorrelId":"R"}]})", 8},
        {R"({"response":[)" + entry("R", "-1") + "]}", 8},
        {R"({"response":[)" + entry("R", "0") + R"(],"response":[]})", 8},
        {R"({"data":[]})", 1},
        {"", 8},
        {oversize, 9},
    };
    for (const auto& [message, result] : cases) {
        EXPECT_EQ(broker::ParseStreamerResponses(message, "R", out), result) << message.substr(0, 80);
        EXPECT_EQ(out.size(), 2u) << "the list changes only on success";
    }
}

TEST(SchwabStreamerResponses, SuccessCodes) {
    for (const std::uint64_t code : {0u, 26u}) {
        EXPECT_TRUE(broker::IsStreamerSuccessCode(code)) << code;
    }
    for (const std::uint64_t code : {3u, 11u, 12u, 22u, 30u}) {
        EXPECT_FALSE(broker::IsStreamerSuccessCode(code)) << code;
    }
}

TEST(SchwabStreamerNotify, HeartbeatsAreRecognisedAndCheckedStrictly) {
    std::string oversize = R"({"notify":[{"heartbeat":"1"}]})";
    oversize.append(broker::MaxStreamerMessageBytes + 1 - oversize.size(), ' ');
    // 18446744073709551616 is 2 to the 64th, one past the largest 64-bit value. A heartbeat must
    // be a nonzero decimal string in an object without duplicate keys. A notify with no heartbeat,
    // or a non-notify body, gives 1. A zero, an overflow, a number, a duplicate, a non-object
    // entry or empty input gives 2, and oversize gives 3.
    const std::pair<std::string, int> cases[] = {
        {R"({"notify":[{"heartbeat":"1781532000000"}]})", 0},
        {R"({"notify":[{"service":"ADMIN"},{"heartbeat":"12"}]})", 0},
        {R"({"notify":[{"heartbeat":"12"},{"heartbeat":"0"}]})", 2},
        {R"({"notify":[{"heartbeat":"18446744073709551616"}]})", 2},
        {R"({"notify":[{"heartbeat":12}]})", 2},
        {R"({"notify":[{"heartbeat":"1","heartbeat":"2"}]})", 2},
        {R"({"notify":[7]})", 2},
        {R"({"notify":[]})", 1},
        {R"({"notify":[{"service":"ADMIN"}]})", 1},
        {R"({"data":[]})", 1},
        {"{}", 1},
        {"", 2},
        {oversize, 3},
    };
    for (const auto& [message, result] : cases) {
        EXPECT_EQ(broker::ClassifyStreamerNotify(message), result) << message.substr(0, 80);
    }
}

TEST(SchwabStreamerNotify, ADroppedConnectionIsToldApartFromAQuietOne) {
    // A code is found only as a number inside the content object of a notify entry, even after a
    // heartbeat entry. A string code, a response envelope or truncated JSON give none.
    const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
        {R"({"notify":[{"service":"ADMIN","timestamp":1,"content":{"code":12,"msg":"taken over"}}]})", 12},
        {R"({"notify":[{"heartbeat":"1"},{"service":"ADMIN","content":{"code":30}}]})", 30},
        {R"({"notify":[{"heartbeat":"1781532000000"}]})", std::nullopt},
        {R"({"notify":[{"service":"ADMIN","content":{"code":"12"}}]})", std::nullopt},
        {R"({"response":[{"content":{"code":12}}]})", std::nullopt},
        {R"({"notify":[{"content":{"code":12}})", std::nullopt},
    };
    for (const auto& [message, code] : cases) {
        EXPECT_EQ(broker::FindStreamerNotifyCode(message), code) << message;
    }
    EXPECT_EQ(broker::ClassifyStreamerNotify(cases[0].first), broker::StreamerNotifyOther)
        << "no heartbeat: only the code tells the connection is gone";
}

TEST(SchwabStreamerErrors, Formatting) {
    EXPECT_EQ(broker::FormatStreamerParseError({}), "service=STREAMER; field=envelope; reason=none");
    // Reason 16 has a name, while 17 falls through to unknown.
    EXPECT_EQ(broker::StreamerParseReasonName(16), "invalid_session_data");
    EXPECT_EQ(broker::StreamerParseReasonName(17), "unknown");
}

}  // namespace
