/*
 * Checks the TWS wire layer byte for byte and call by call. The request encoder is compared
 * against fixed frames, the handshake text and reply parser are exercised, and the frame reader
 * must cut a stream however it is split. The decoder's bodies become sink calls, which the
 * recording sinks capture as text lines. Fixtures are written as spaced uppercase hex through
 * FromHex and ToHex, so a failing comparison prints readable bytes. Further cases cover decimal
 * text parsing, ill-formed UTF-8 with the routed protobuf log, memory kept after a huge message,
 * and the send pacer's one-second window.
 */
#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broker/ibkr/RecordingIbkrSink.h"
#include "broker/ibkr/tws/TwsFraming.h"
#include "broker/ibkr/tws/TwsMessageDecoder.h"
#include "broker/ibkr/tws/TwsProtobufLog.h"
#include "broker/ibkr/tws/TwsRequestEncoder.h"
#include "broker/ibkr/tws/TwsSendPacer.h"
#include "broker/ibkr/tws/proto/tws.pb.h"
#include "support/RecordingSink.h"
#include "support/ResidentMemory.h"

namespace vantora::broker {
namespace {

// Accepts only digits and uppercase A to F, skipping spaces. Every two digits make one byte, so
// "00 0F" gives the bytes 0 and 15; an odd last digit is dropped.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    unsigned value = 0;
    int digits = 0;
    for (const char c : hex) {
        if (c == ' ') {
            continue;
        }
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        if (++digits == 2) {
            bytes.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
        }
    }
    return bytes;
}

// Writes each byte as two uppercase digits, with a space between bytes but none before the first,
// matching the form FromHex reads. pair holds a space, two digits and the terminator.
std::string ToHex(const std::string& bytes) {
    std::string hex;
    char pair[4];
    for (const unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : " %02X", c);
        hex += pair;
    }
    return hex;
}

// A frame body: the message id and the serialized message.
std::string Body(std::int32_t messageId, const google::protobuf::MessageLite& message) {
    std::string body;
    // The id goes first as four big-endian bytes with no frame length before it, so the result is
    // passed straight to Dispatch.
    AppendBigEndian32(static_cast<std::uint32_t>(messageId), body);
    return body + message.SerializeAsString();
}

// Shared by the cases below. It carries a nonzero conId, unlike the contract-details request,
// which is built with conId 0.
const IbkrContract Aapl{265598, "AAPL", "STK", "SMART", "USD"};

// The gateway reads these bytes exactly as the official client writes them.
TEST(TwsRequestEncoder, WritesTheOfficialClientsBytes) {
    struct Case {
        const char* name;
        std::function<void(TwsRequestEncoder&, std::string&)> encode;
        std::string hex;
    };
    const IbkrHistoryRequest minute{"1 D", "1 min", "TRADES", false, 2, true};
    const IbkrHistoryRequest daily{"1 Y", "1 day", "TRADES", false, 1, false};
    // Each case names a request, encodes it into a fresh string, and gives the whole frame, length
    // prefix included, as ToHex prints it. The history lambdas capture minute and daily by
    // reference.
    const std::vector<Case> cases = {
        {"startApi", [](auto& e, auto& out) { e.StartApi(17, out); }, "00 00 00 06 00 00 01 0F 08 11"},
        {"startApi client 0", [](auto& e, auto& out) { e.StartApi(0, out); }, "00 00 00 06 00 00 01 0F 08 00"},
        {"marketDataType", [](auto& e, auto& out) { e.MarketDataType(1, out); }, "00 00 00 06 00 00 01 03 08 01"},
        {"contractDetails",
         [](auto& e, auto& out) {
             e.ContractDetails(1, IbkrContract{0, "AAPL", "STK", "SMART", "USD"}, out);
         },
         "00 00 00 21 00 00 00 D1 08 01 12 19 08 00 12 04 41 41 50 4C 1A 03 53 54 4B 42 05 53 4D 41 52 54 52 03 55 "
         "53 44"},
        {"marketData", [](auto& e, auto& out) { e.MarketData(2, Aapl, out); },
         "00 00 00 23 00 00 00 C9 08 02 12 1B 08 FE 9A 10 12 04 41 41 50 4C 1A 03 53 54 4B 42 05 53 4D 41 52 54 52 "
         "03 55 53 44"},
        {"minute history", [&](auto& e, auto& out) { e.HistoricalData(3, Aapl, minute, out); },
         "00 00 00 3B 00 00 00 DC 08 03 12 1B 08 FE 9A 10 12 04 41 41 50 4C 1A 03 53 54 4B 42 05 53 4D 41 52 54 52 "
         "03 55 53 44 22 05 31 20 6D 69 6E 2A 03 31 20 44 3A 06 54 52 41 44 45 53 40 02 48 01"},
        {"daily history", [&](auto& e, auto& out) { e.HistoricalData(4, Aapl, daily, out); },
         "00 00 00 39 00 00 00 DC 08 04 12 1B 08 FE 9A 10 12 04 41 41 50 4C 1A 03 53 54 4B 42 05 53 4D 41 52 54 52 "
         "03 55 53 44 22 05 31 20 64 61 79 2A 03 31 20 59 3A 06 54 52 41 44 45 53 40 01"},
        {"cancelMarketData", [](auto& e, auto& out) { e.CancelMarketData(2, out); }, "00 00 00 06 00 00 00 CA 08 02"},
        {"cancelHistoricalData", [](auto& e, auto& out) { e.CancelHistoricalData(3, out); },
         "00 00 00 06 00 00 00 E1 08 03"},
        {"cancelContractData", [](auto& e, auto& out) { e.CancelContractDetails(1, out); },
         "00 00 00 06 00 00 01 32 08 01"},
        {"currentTime", [](auto& e, auto& out) { e.CurrentTime(out); }, "00 00 00 04 00 00 00 F9"},
    };
    // One encoder serves every case, so any state it keeps between requests would surface as wrong
    // bytes in a later case.
    TwsRequestEncoder encoder;
    for (const auto& c : cases) {
        // Twice through the same encoder: reused messages must not carry fields over.
        for (int round = 0; round < 2; ++round) {
            std::string out;
            c.encode(encoder, out);
            EXPECT_EQ(ToHex(out), c.hex) << c.name << " round " << round;
        }
    }
}

TEST(TwsFraming, HandshakeAdvertisesVersions100To220) {
    EXPECT_EQ(ToHex(TwsHandshakeRequest()), "41 50 49 00 00 00 00 09 76 31 30 30 2E 2E 32 32 30");
}

TEST(TwsFraming, HandshakeReplyNeedsExactlyTwoTextFields) {
    using namespace std::string_literals;
    // Three replies with different second fields are all accepted. Each has exactly two
    // NUL-terminated fields, and the first is a number, which may be negative.
    EXPECT_EQ(ParseTwsHandshakeReply("220\0"s
                                     "20260302 09:31:07 US/Eastern\0"s),
              220);
    EXPECT_EQ(ParseTwsHandshakeReply("219\0"s
                                     "20260302 09:31:07 Eastern Standard Time\0"s),
              219);
    EXPECT_EQ(ParseTwsHandshakeReply("-1\0"s
                                     "gw2.example:4001\0"s),
              -1);
    // Rejected: a lone field, an unterminated second field, an empty number, a number with a
    // letter, three fields, and no bytes at all. ToHex shows which one failed, since the strings
    // hold NULs.
    for (const std::string& bad : {"220\0"s, "220\0x"s, "\0time\0"s, "22a\0time\0"s, "220\0a\0b\0"s, ""s}) {
        EXPECT_FALSE(ParseTwsHandshakeReply(bad)) << ToHex(bad);
    }
}

TEST(TwsFrameReader, CutsFramesHoweverTheStreamIsSplitOrMerged) {
    // Three frames back to back. The reader must return each body without its four-byte length.
    const std::string stream = FromHex("00 00 00 06 00 00 00 D1 08 01") + FromHex("00 00 00 04 00 00 00 F9") +
                               FromHex("00 00 00 08 00 00 01 02 08 02 10 01");
    const std::vector<std::string> expected = {FromHex("00 00 00 D1 08 01"), FromHex("00 00 00 F9"),
                                               FromHex("00 00 01 02 08 02 10 01")};
    // Fed one byte at a time, three at a time, and all at once, each with a fresh reader, the same
    // three bodies must come out.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
        TwsFrameReader reader;
        std::vector<std::string> bodies;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.Append(std::string_view(stream).substr(at, piece));
            std::string_view body;
            // Drains every complete frame after each Append and copies each body into a string at
            // once. The result therefore doesn't depend on how long the view stays valid.
            while (reader.Next(body) == TwsFrameReader::Result::Frame) {
                bodies.emplace_back(body);
            }
        }
        EXPECT_EQ(bodies, expected) << "pieces of " << piece;
    }
}

TEST(TwsFrameReader, LengthZeroOrAboveTheLimitIsCorrupt) {
    std::string_view body;
    TwsFrameReader atLimit;
    // Only two body bytes of this large declared length are present, so the reader asks for more
    // rather than rejecting the header.
    atLimit.Append(FromHex("00 FF FF FF 00 00"));
    EXPECT_EQ(atLimit.Next(body), TwsFrameReader::Result::NeedMore);
    // A zero length, and lengths above the one accepted above, are Corrupt as soon as the header
    // is read.
    for (const char* hex : {"00 00 00 00", "01 00 00 00", "FF FF FF FF"}) {
        TwsFrameReader reader;
        reader.Append(FromHex(hex));
        EXPECT_EQ(reader.Next(body), TwsFrameReader::Result::Corrupt) << hex;
    }
}

// Frames of the gateway, with the calls the client gets for them.
TEST(TwsMessageDecoder, DeliversTheGatewaysFramesAsSinkCalls) {
    struct Case {
        const char* name;
        std::string frame;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        {"bid with its size",
         "00 00 00 18 00 00 00 C9 08 02 10 01 19 00 00 00 00 00 28 67 40 22 03 33 30 30 28 00",
         {"price 2 0 185.25", "size 2 0 300"}},
        {"farm notice with a ten-byte id",
         "00 00 00 43 00 00 00 CC 08 FF FF FF FF FF FF FF FF FF 01 10 F3 80 D7 F7 CA 33 18 B8 10 22 28 4D 61 72 6B "
         "65 74 20 64 61 74 61 20 66 61 72 6D 20 63 6F 6E 6E 65 63 74 69 6F 6E 20 69 73 20 4F 4B 3A 75 73 66 61 72 "
         "6D",
         {"error -1 2104"}},
        {"daily bar",
         "00 00 00 4B 00 00 00 D9 08 04 12 43 0A 08 32 30 32 36 30 32 32 37 11 00 00 00 00 00 68 70 40 19 00 00 00 "
         "00 00 90 70 40 21 00 00 00 00 00 54 70 40 29 00 00 00 00 00 8C 70 40 32 08 34 31 32 33 34 35 36 37 3A 05 "
         "32 36 33 2E 38 40 99 88 13",
         {"bar 4 20260227 262.5 265 261.25 264.75"}},
        {"next valid id", "00 00 00 06 00 00 00 D1 08 01", {"nextValidId 1"}},
        {"market data type", "00 00 00 08 00 00 01 02 08 02 10 01", {"type 2 1"}},
        {"day volume", "00 00 00 12 00 00 00 CA 08 02 10 08 1A 08 35 31 32 33 34 35 36 37", {"size 2 2 5.12346e+07"}},
        {"halted 0", "00 00 00 11 00 00 00 F5 08 02 10 31 19 00 00 00 00 00 00 00 00", {"halted 2 0"}},
        {"contract details",
         "00 00 00 57 00 00 00 D2 08 01 12 2E 08 FE 9A 10 12 04 41 41 50 4C 1A 03 53 54 4B 42 05 53 4D 41 52 54 4A "
         "06 4E 41 53 44 41 51 52 03 55 53 44 5A 04 41 41 50 4C 62 03 4E 4D 53 1A 1F 0A 03 4E 4D 53 12 04 30 2E 30 "
         "31 3A 09 41 50 50 4C 45 20 49 4E 43 BA 01 06 43 4F 4D 4D 4F 4E",
         {"contract 1 265598 AAPL STK SMART USD"}},
    };
    // One decoder serves every case while each case gets a fresh sink, so state left in the
    // decoder between messages would show up as wrong events.
    TwsMessageDecoder decoder;
    for (const auto& c : cases) {
        test::RecordingIbkrSink sink;
        const std::string frame = FromHex(c.frame);
        // Guards the hex fixtures: the length prefix must equal the remaining byte count before
        // the body after it is dispatched.
        ASSERT_EQ(ReadBigEndian32(frame.data()), frame.size() - 4) << c.name;
        EXPECT_EQ(decoder.Dispatch(std::string_view(frame).substr(4), sink), TwsMessageDecoder::Result::Delivered)
            << c.name;
        EXPECT_EQ(sink.Events(), c.events) << c.name;
    }
}

// Only what the client uses reaches it; absent fields take the official decoder's defaults.
TEST(TwsMessageDecoder, NarrowsToWhatTheClientUses) {
    // Each helper builds a message for request 5 and returns its body. A null size leaves the
    // field unset.
    const auto price = [](std::int32_t type, double value, const char* size) {
        tws::TickPrice m;
        m.set_reqid(5);
        m.set_ticktype(type);
        m.set_price(value);
        if (size != nullptr) {
            m.set_size(size);
        }
        return Body(201, m);
    };
    const auto size = [](std::int32_t type, const char* value) {
        tws::TickSize m;
        m.set_reqid(5);
        m.set_ticktype(type);
        if (value != nullptr) {
            m.set_size(value);
        }
        return Body(202, m);
    };
    const auto generic = [](std::int32_t type, double value) {
        tws::TickGeneric m;
        m.set_reqid(5);
        m.set_ticktype(type);
        m.set_value(value);
        return Body(245, m);
    };
    // Each of these messages leaves out something the decoder reads: the error id, the contract
    // details, the bar, or the request id. The two bars set only their dates.
    tws::ErrorMessage noId;
    noId.set_errorcode(2106);
    tws::ContractData contractOnly;
    contractOnly.set_reqid(7);
    contractOnly.mutable_contract()->set_conid(265598);
    contractOnly.mutable_contract()->set_symbol("AAPL");
    tws::HistoricalDataUpdate noBar;
    noBar.set_reqid(3);
    tws::ContractDataEnd noRequestId;
    tws::HistoricalData twoBars;
    twoBars.set_reqid(3);
    twoBars.add_historicaldatabars()->set_date("1772461860");
    twoBars.add_historicaldatabars()->set_date("1772461920");

    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> events;
    };
    // Some prices bring their size along and some types are dropped whole. Sizes that aren't plain
    // numbers are dropped. An error without an id reports 0, and a missing request id reports -1.
    // A contract without details reports conId 0 and four empty fields, despite the id and symbol
    // set above.
    const std::vector<Case> cases = {
        {"ask and its size", price(2, 10.5, "200"), {"price 5 1 10.5", "size 5 1 200"}},
        {"last drops its size", price(4, 10.25, "100"), {"price 5 2 10.25"}},
        {"high and low carry no size", price(6, 11, "100"), {"price 5 3 11"}},
        {"low", price(7, 9, nullptr), {"price 5 4 9"}},
        {"close is dropped", price(9, 10, "100"), {}},
        {"bid without a size", price(1, 10, nullptr), {"price 5 0 10"}},
        {"bid with an unset size", price(1, 10, "9223372036854775807"), {"price 5 0 10"}},
        {"bid size", size(0, "0.5"), {"size 5 0 0.5"}},
        {"ask size", size(3, "400"), {"size 5 1 400"}},
        {"last size dropped", size(5, "400"), {}},
        {"unset size dropped", size(8, "2147483647"), {}},
        {"absent size dropped", size(8, nullptr), {}},
        {"malformed size dropped", size(8, "12abc"), {}},
        {"halted 1", generic(49, 1), {"halted 5 1"}},
        {"other generic tick dropped", generic(48, 1), {}},
        {"error without id", Body(204, noId), {"error 0 2106"}},
        {"contract without details is empty", Body(210, contractOnly), {"contract 7 0    "}},
        {"update without bar", Body(290, noBar), {}},
        {"absent request id", Body(252, noRequestId), {"contractEnd -1"}},
        {"bars in order", Body(217, twoBars), {"bar 3 1772461860 0 0 0 0", "bar 3 1772461920 0 0 0 0"}},
    };
    TwsMessageDecoder decoder;
    for (const auto& c : cases) {
        test::RecordingIbkrSink sink;
        EXPECT_EQ(decoder.Dispatch(c.body, sink), TwsMessageDecoder::Result::Delivered) << c.name;
        EXPECT_EQ(sink.Events(), c.events) << c.name;
    }
}

// The client tells filler bars by their activity, so it must come right before each bar it belongs to.
TEST(TwsMessageDecoder, ReportsEachBarsActivityJustBeforeTheBar) {
    // Three bars with volumes zero, 1200 and none, then an update, all for request 3. Only dates
    // and activity are set, so prices print as 0.
    tws::HistoricalData history;
    history.set_reqid(3);
    const auto addBar = [](tws::HistoricalDataBar& bar, const char* date, const char* volume, std::int32_t count) {
        bar.set_date(date);
        if (volume != nullptr) {
            bar.set_volume(volume);
        }
        bar.set_barcount(count);
    };
    addBar(*history.add_historicaldatabars(), "1772461860", "0", 0);
    addBar(*history.add_historicaldatabars(), "1772461920", "1200", 8);
    addBar(*history.add_historicaldatabars(), "1772461980", nullptr, 0);
    tws::HistoricalDataUpdate update;
    update.set_reqid(3);
    addBar(*update.mutable_historicaldatabar(), "1772462040", "35.5", 2);

    TwsMessageDecoder decoder;
    // This sink receives OnHistoricalBarActivity, which the plain sink does not, so activity lines
    // land in the same ordered list as the bars.
    test::ActivityRecordingIbkrSink sink;
    EXPECT_EQ(decoder.Dispatch(Body(217, history), sink), TwsMessageDecoder::Result::Delivered);
    EXPECT_EQ(decoder.Dispatch(Body(290, update), sink), TwsMessageDecoder::Result::Delivered);
    // A volume left out is unknown (not a number), so that bar is never taken for a filler.
    EXPECT_EQ(sink.Events(),
              (std::vector<std::string>{"activity 3 0 0", "bar 3 1772461860 0 0 0 0", "activity 3 1200 8",
                                        "bar 3 1772461920 0 0 0 0", "activity 3 nan 0", "bar 3 1772461980 0 0 0 0",
                                        "activity 3 35.5 2", "update 3 1772462040 0 0 0 0"}));
}

TEST(TwsMessageDecoder, SkipsUnknownTextAndMalformedMessages) {
    TwsMessageDecoder decoder;
    test::RecordingIbkrSink sink;
    // Bodies the decoder doesn't handle come back Ignored, not Malformed.
    EXPECT_EQ(decoder.Dispatch(FromHex("00 00 00 F9 08 01"), sink), TwsMessageDecoder::Result::Ignored);
    EXPECT_EQ(decoder.Dispatch(FromHex("00 00 01 F3 08 01"), sink), TwsMessageDecoder::Result::Ignored);
    EXPECT_EQ(decoder.Dispatch(FromHex("00 00 00 01 31 00 32 00"), sink), TwsMessageDecoder::Result::Ignored);
    // A length running past the payload, and a varint cut short.
    EXPECT_EQ(decoder.Dispatch(FromHex("00 00 00 C9 22 09 33"), sink), TwsMessageDecoder::Result::Malformed);
    EXPECT_EQ(decoder.Dispatch(FromHex("00 00 00 D1 08 FF"), sink), TwsMessageDecoder::Result::Malformed);
    // Two bytes can't even hold the four-byte message id.
    EXPECT_EQ(decoder.Dispatch(FromHex("00 00"), sink), TwsMessageDecoder::Result::Malformed);
    // Neither Ignored nor Malformed bodies reach the sink.
    EXPECT_TRUE(sink.Events().empty());
}

// A gateway may put any bytes in a text field: the message still arrives, and its text reaches the
// client as valid UTF-8, each ill-formed part shown as U+FFFD. libprotobuf has nothing to complain
// about, and whatever it logs goes to the program's log, a few lines a minute.
TEST(TwsMessageDecoder, TextThatIsNotUtf8KeepsItsMessage) {
    // Routes libprotobuf's logging into a recording sink. The test can then count what it logs
    // while decoding ill-formed text, and check how much of a flood gets through.
    auto log = std::make_shared<test::RecordingSink>();
    RouteProtobufLogTo(log);
    TwsMessageDecoder decoder;
    // Keeps the last error text, since the recorded event line holds only the id and the code.
    struct TextSink final : test::RecordingIbkrSink {
        void OnError(std::int32_t id, std::int32_t code, std::string_view message) override {
            RecordingIbkrSink::OnError(id, code, message);
            text = message;
        }
        std::string text;
    } sink;

    tws::ErrorMessage error;
    error.set_id(-1);
    error.set_errorcode(1100);
    error.set_errormsg("Connectivity between IB and TWS has been lost \xFF\xFE");
    EXPECT_EQ(decoder.Dispatch(Body(TwsInError, error), sink), TwsMessageDecoder::Result::Delivered);
    EXPECT_EQ(sink.Events(), std::vector<std::string>{"error -1 1100"});
    // The gateway's text reaches the screen, so it arrives as valid UTF-8.
    EXPECT_EQ(sink.text, "Connectivity between IB and TWS has been lost \xEF\xBF\xBD\xEF\xBF\xBD");

    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const std::vector<std::pair<std::string, std::string>> symbols = {
        {"AAPL", "AAPL"},
        {"\xC3\xA9T\xF0\x9F\x98\x80", "\xC3\xA9T\xF0\x9F\x98\x80"},
        {"A\xFF"
         "B",
         "A" + r + "B"},
        {"A\xE2\x82", "A" + r},                               // cut short: one part
        {"\xED\xA0\x80", r + r + r},                          // a surrogate
        {"\xC0\xAF\xF4\x90\x80\x80", r + r + r + r + r + r},  // overlong, above U+10FFFF
    };
    // The long name also carries an ill-formed byte, but only the symbol appears in the event
    // line. Each symbol must come out with U+FFFD in place of each ill-formed part.
    for (const auto& [bytes, shown] : symbols) {
        tws::ContractData data;
        data.set_reqid(1);
        data.mutable_contract()->set_symbol(bytes);
        data.mutable_contract()->set_currency("USD");
        data.mutable_contractdetails()->set_longname("\x80 INC");
        // Cleared between symbols so each comparison sees exactly one line.
        sink.Clear();
        EXPECT_EQ(decoder.Dispatch(Body(TwsInContractData, data), sink), TwsMessageDecoder::Result::Delivered);
        EXPECT_EQ(sink.Events(), std::vector<std::string>{"contract 1 0 " + shown + "   USD"}) << bytes;
    }
    // None of the ill-formed text made libprotobuf log anything.
    EXPECT_EQ(log->CountStage("protobuf"), 0u);

    // A hundred warnings in a row leave only the first three entries, each tagged with the
    // protobuf stage and prefixed with libprotobuf.
    for (int i = 0; i < 100; ++i) {
        GOOGLE_LOG(WARNING) << "line " << i;
    }
    const auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].stage, "protobuf");
    EXPECT_EQ(entries[0].message, "libprotobuf: line 0");
    EXPECT_EQ(entries[2].message, "libprotobuf: line 2");
}

// One legal frame of empty bars takes hundreds of bytes of objects per two bytes of payload; the
// reused message objects must not keep that once the frame is delivered.
TEST(TwsMessageDecoder, AHugeMessageIsNotKeptAfterDelivery) {
    // The resident-memory comparison below isn't run under sanitized builds.
    if (test::SanitizedBuild) {
        GTEST_SKIP() << "a figure of memory";
    }
    std::string body;
    AppendBigEndian32(TwsInHistoricalData, body);
    body += FromHex("08 03");
    // Two million copies of a two-byte empty bar make a body of a little over 4 MiB, which decodes
    // to one bar call each.
    for (int i = 0; i < 2 * 1024 * 1024; ++i) {
        body += FromHex("12 00");
    }
    TwsMessageDecoder decoder;
    // Counts bars instead of recording them, so the sink itself doesn't hold millions of lines and
    // skew the memory figure.
    struct CountingSink final : test::RecordingIbkrSink {
        std::size_t bars = 0;
        void OnHistoricalData(std::int32_t, const IbkrHistoricalBar&) override { ++bars; }
    } sink;
    // Taken after the body is built, so only what decoding keeps is measured.
    const auto before = test::ResidentBytes();
    EXPECT_EQ(decoder.Dispatch(body, sink), TwsMessageDecoder::Result::Delivered);
    EXPECT_EQ(sink.bars, 2u * 1024 * 1024);
    // Still decodes afterwards.
    EXPECT_EQ(decoder.Dispatch(FromHex("00 00 00 D9 08 03 12 00"), sink), TwsMessageDecoder::Result::Delivered);
    const auto after = test::ResidentBytes();
    // Resident memory may grow by less than 32 MiB in all.
    EXPECT_LT(after, before + 32 * 1024 * 1024) << (after - before) / (1024 * 1024) << " MiB kept";
}

TEST(ParseTwsDecimal, AcceptsPlainNumbersOnly) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Plain decimal and exponent forms are accepted. No value comes from empty text, the largest
    // 32- and 64-bit integers, the smallest 64-bit integer, the largest double, overflow, nan or
    // inf. The same goes for a bare leading or trailing point, a plus sign, trailing space, hex,
    // or an exponent with no digits.
    const std::vector<Case> cases = {
        {"300", 300.0},
        {"0.5", 0.5},
        {"-2", -2.0},
        {"1.5e3", 1500.0},
        {"1E-2", 0.01},
        {"51234567", 51234567.0},
        {"", std::nullopt},
        {"2147483647", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"1.7976931348623157E308", std::nullopt},
        {"1e999", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"+5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"1e", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseTwsDecimal(c.text), c.value) << c.text;
    }
}

TEST(TwsSendPacer, NoSecondEverHoldsMoreThanFiftyMessages) {
    // Starts an hour after the clock's epoch; each step below is an offset from it.
    const TwsSendPacer::Clock::time_point start{std::chrono::hours(1)};
    TwsSendPacer pacer;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(pacer.TryTake(start + std::chrono::milliseconds(i)));
    }
    // Fifty messages taken from +0 to +49 ms fill the window. At +999 ms all fifty still lie
    // within one second, so the next is refused.
    EXPECT_FALSE(pacer.TryTake(start + std::chrono::milliseconds(999)));
    // The slot opens one second after the oldest send, which was at +0 ms.
    EXPECT_EQ(pacer.NextSlot(), start + std::chrono::milliseconds(1000));
    EXPECT_TRUE(pacer.TryTake(start + std::chrono::milliseconds(1000)));
    // The second message was sent at +1 ms, so the next slot opens at +1001 ms.
    EXPECT_FALSE(pacer.TryTake(start + std::chrono::milliseconds(1000)));
    EXPECT_TRUE(pacer.TryTake(start + std::chrono::milliseconds(1001)));
}

}  // namespace
}  // namespace vantora::broker
