/*
 * Tests the JSON reader and the ISO 8601 UTC parser on views that end exactly where their heap
 * block ends. WalkArray and WalkObject drive a JsonCursor, begun by JsonBeginArray or
 * JsonBeginObject, through JsonNextElement or JsonNextMember until it returns empty. Each walk
 * then records whether the cursor ended valid and finished, and the tables compare those flags
 * along with the raw texts handed out. Other tests cover refused deep nesting, long strings that
 * cross scan blocks, and a random comparison against ReferenceSkipNested. The rest check member
 * lookup, string, number, double and unsigned reading, and timestamp parsing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "broker/Iso8601.h"
#include "broker/JsonReader.h"

namespace vantora::broker {
namespace {

// Every input is copied into a heap block of exactly its size, so a read past the end of a
// view trips AddressSanitizer instead of landing on a terminator or neighbouring text.
class ExactText {
public:
    // The returned view points into a block owned by this object and stays valid until the
    // ExactText is destroyed, so each test keeps one instance for all its cases; empty text gets a
    // zero-size block.
    std::string_view operator()(std::string_view text) {
        auto block = std::make_unique<char[]>(text.size());
        std::memcpy(block.get(), text.data(), text.size());
        blocks_.push_back(std::move(block));
        return {blocks_.back().get(), text.size()};
    }

private:
    // A unique_ptr block keeps its address when the vector grows, so views handed out earlier
    // remain valid.
    std::vector<std::unique_ptr<char[]>> blocks_;
};

// Built with append: GCC 12 warns falsely about operator+ on a literal and a temporary at -O3.
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const std::string_view part : parts) {
        joined.append(part);
    }
    return joined;
}

// Outcome of one cursor walk: the raw texts handed out before it stopped, and the cursor's valid
// and finished flags read afterwards.
struct WalkResult {
    std::vector<std::string> items;
    bool valid = false;
    bool finished = false;
};

WalkResult WalkArray(std::string_view text) {
    WalkResult result;
    JsonCursor cursor = JsonBeginArray(text);
    // Elements are copied out because the views point into the test input. The loop ends on an
    // empty result both at a clean end and on an error, and the flags read afterwards tell the two
    // apart.
    while (const auto element = JsonNextElement(cursor)) {
        result.items.emplace_back(*element);
    }
    result.valid = JsonCursorValid(cursor);
    result.finished = cursor.finished;
    return result;
}

WalkResult WalkObject(std::string_view text) {
    WalkResult result;
    JsonCursor cursor = JsonBeginObject(text);
    while (const auto member = JsonNextMember(cursor)) {
        // Each member is flattened to key=value, with the key as it sits between its quotes, so an
        // escaped quote in a key stays raw as in the a\"b case.
        result.items.push_back(Join({member->key, "=", member->value}));
    }
    result.valid = JsonCursorValid(cursor);
    result.finished = cursor.finished;
    return result;
}

// Gives depth opening brackets followed by as many closers; for example, Nested(2) is [[]].
std::string Nested(std::size_t depth) {
    return Join({std::string(depth, '['), std::string(depth, ']')});
}

// The outer array counts toward the nesting limit. Wrapping Nested(127) makes 128 levels and is
// accepted, while wrapping Nested(129) makes 130 and is refused.
TEST(JsonReaderTest, ArrayWalks) {
    const struct {
        std::string text;
        std::vector<std::string> elements;
        bool valid;
    } cases[] = {
        {"  [ ]  ", {}, true},
        {"[1, \"a\\\"b\", {\"x\":[1,2]}, true]", {"1", "\"a\\\"b\"", "{\"x\":[1,2]}", "true"}, true},
        {"\t[ -1.5e3 ,null ,\n\"\xC3\xA9\" ]\r\n", {"-1.5e3", "null", "\"\xC3\xA9\""}, true},
        {Join({"[", Nested(127), "]"}), {Nested(127)}, true},
        {"[", {}, false},
        {"]", {}, false},
        {"[1,]", {"1"}, false},  // the element before a trailing comma is still handed out
        {"[1 2]", {}, false},
        {"[1]2]", {}, false},  // only the last byte closes the array
        {"[[1]", {}, false},
        {"[1,,2]", {"1"}, false},
        {"[\"a\x01\"]", {}, false},  // raw control byte inside a string
        {"[\"ab]", {}, false},       // string runs to the end of the text
        {"[{\"a\":[}]", {}, false},
        {Join({"[", Nested(129), "]"}), {}, false},  // deeper than the nesting limit
    };
    ExactText exact;
    for (const auto& c : cases) {
        // finished is expected to equal valid: each accepted text is walked to its end, and no
        // refused text leaves the cursor finished.
        const WalkResult result = WalkArray(exact(c.text));
        EXPECT_EQ(result.items, c.elements) << c.text;
        EXPECT_EQ(result.valid, c.valid) << c.text;
        EXPECT_EQ(result.finished, c.valid) << c.text;
    }
}

TEST(JsonReaderTest, ObjectWalks) {
    const struct {
        std::string text;
        std::vector<std::string> members;
        bool valid;
    } cases[] = {
        {"{}", {}, true},
        {" { \"a\" : 1 , \"b\":\"x y\",\"c\":{\"d\":[1,{}]} } ", {"a=1", "b=\"x y\"", "c={\"d\":[1,{}]}"}, true},
        {"{\"a\\\"b\":\"\\u0041\"}", {"a\\\"b=\"\\u0041\""}, true},
        {"{\"a\":1,}", {}, false},  // unlike an array element, the member is not handed out
        {"{\"a\" 1}", {}, false},
        {"{\"a\":}", {}, false},
        {"{1:2}", {}, false},
        {"{\"a\":1}}", {}, false},
        {"{\"a\":1 \"b\":2}", {}, false},
        {"{\"a\":1,\"b\":2", {}, false},
    };
    ExactText exact;
    for (const auto& c : cases) {
        const WalkResult result = WalkObject(exact(c.text));
        EXPECT_EQ(result.items, c.members) << c.text;
        EXPECT_EQ(result.valid, c.valid) << c.text;
        EXPECT_EQ(result.finished, c.valid) << c.text;
    }
}

TEST(JsonReaderTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    // One million openers lie far past the nesting limit. The walk must refuse both the unclosed
    // and the closed form, and lookup must refuse the same depth inside an object.
    const std::string deep(1000000, '[');
    const std::string closedDeep = Join({deep, std::string(1000000, ']')});
    ExactText exact;
    EXPECT_EQ(WalkArray(exact(deep)).valid, false);
    const WalkResult closed = WalkArray(exact(closedDeep));
    EXPECT_TRUE(closed.items.empty());
    EXPECT_FALSE(closed.valid);
    // b follows the too-deep value, so finding it would mean the lookup stepped over that value
    // without enforcing the limit.
    EXPECT_FALSE(JsonFindMember(exact(Join({"{\"a\":", closedDeep, ",\"b\":1}"})), "b"));
    EXPECT_FALSE(WalkObject(exact(Join({"{\"a\":", closedDeep, "}"}))).valid);
}

TEST(JsonReaderTest, LongValuesAcrossScanBlocks) {
    // Escapes, brackets inside strings and bad bytes at every offset around the blocks the scanner
    // reads at once.
    ExactText exact;
    // Pads 0 through 140 move each interesting byte through many positions relative to the
    // scanner's blocks.
    for (std::size_t pad = 0; pad <= 140; ++pad) {
        const std::string filler(pad, 'a');
        // The string value holds an escaped quote followed by ]}[ , so a scan that misses the
        // escape or treats brackets inside strings as structure ends the object at the wrong byte.
        const std::string object = Join({"{\"k\":\"", filler, "\\\"]}[\",\"n\":[", filler, "1]}"});
        const WalkResult walk = WalkArray(exact(Join({"[", object, " , 2]"})));
        EXPECT_EQ(walk.items, (std::vector<std::string>{object, "2"})) << pad;
        EXPECT_TRUE(walk.valid) << pad;

        const std::string control = Join({"[{\"k\":\"", filler, "\x01\"}]"});
        EXPECT_FALSE(WalkArray(exact(control)).valid) << pad;
        // The backslash escapes the closing quote, so the string never ends and the array must be
        // refused.
        const std::string unclosed = Join({"[{\"k\":\"", filler, "\\\"}]"});
        EXPECT_FALSE(WalkArray(exact(unclosed)).valid) << pad;

        // JsonReadString accepts only strings with no escape and no control byte. JsonMemberString
        // instead hands back the raw contents with escapes left in place.
        EXPECT_EQ(JsonReadString(exact(Join({"\"", filler, "\""}))), filler) << pad;
        EXPECT_FALSE(JsonReadString(exact(Join({"\"", filler, "\\n\""})))) << pad;
        EXPECT_FALSE(JsonReadString(exact(Join({"\"", filler, "\t\""})))) << pad;
        EXPECT_EQ(JsonMemberString(exact(Join({"{\"k\":\"", filler, "\\\"\"}"})), "k"), Join({filler, "\\\""})) << pad;
    }
}

// The plain byte-by-byte walk over a bracketed value, as the reader is meant to behave.
std::optional<std::size_t> ReferenceSkipNested(std::string_view text, std::size_t position) {
    // Returns the offset just past the closer of the value that starts at position, or nullopt on
    // an unterminated string, a control byte in a string, a mismatched closer or too deep a
    // nesting. Other bytes outside strings are skipped unchecked. For example, ["a]"] from 0
    // returns 6. closers holds the expected closing byte per open level, innermost last, so its
    // size is the depth.
    std::string closers;
    while (position < text.size()) {
        const char byte = text[position];
        if (byte == '"') {
            for (++position;; ++position) {
                if (position >= text.size() || static_cast<unsigned char>(text[position]) < 0x20) {
                    return std::nullopt;
                }
                if (text[position] == '\\') {
                    // Skips the escaped byte whatever it is, so an escaped quote does not end the
                    // string. A backslash as the last byte pushes position past the end, and the
                    // loop check then returns nullopt.
                    ++position;
                } else if (text[position] == '"') {
                    break;
                }
            }
        } else if (byte == '[' || byte == '{') {
            // At most 128 levels may be open; a 129th opener fails.
            if (closers.size() == 128) {
                return std::nullopt;
            }
            closers.push_back(byte == '[' ? ']' : '}');
        } else if (byte == ']' || byte == '}') {
            if (closers.empty() || closers.back() != byte) {
                return std::nullopt;
            }
            closers.pop_back();
            // Stops at the closer of the first level, so text after the value is never examined.
            if (closers.empty()) {
                return position + 1;
            }
        }
        ++position;
    }
    // The text ended while levels were still open, or before the string closed.
    return std::nullopt;
}

// Builds a random value. It is a string when deeper than 4 or on a one-in-three pick; otherwise it
// is an object or array of zero to four members built recursively. String bytes are weighted
// toward a, and also include brackets, backslashes, a quote, a control byte and a space.
void AppendRandomValue(std::mt19937& random, int depth, std::string& out) {
    const auto pick = [&random](unsigned bound) { return static_cast<unsigned>(random() % bound); };
    if (depth > 4 || pick(3) == 0) {
        out += '"';
        for (unsigned index = pick(40); index > 0; --index) {
            constexpr char Bytes[] = "aaaaaaaa[]{}\\\\\"\x01 ";
            const char byte = Bytes[pick(sizeof Bytes - 1)];
            // Quotes are written escaped, but backslashes are written as single bytes, so one may
            // escape the next byte or the closing quote and leave the value malformed.
            out += byte == '"' ? std::string("\\\"") : std::string(1, byte);
        }
        out += '"';
        return;
    }
    const bool object = pick(2) == 0;
    out += object ? '{' : '[';
    for (unsigned member = pick(5); member > 0; --member) {
        if (object) {
            out += "\"key\":";
        }
        AppendRandomValue(random, depth + 1, out);
        // Commas go between members only, never after the last one.
        out += member > 1 ? "," : "";
    }
    out += object ? '}' : ']';
}

TEST(JsonReaderTest, NestedValuesAgreeWithAPlainWalk) {
    std::mt19937 random(12345);
    ExactText exact;
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string value;
        AppendRandomValue(random, 0, value);
        // A bare string is not a bracketed value, so only arrays and objects are compared.
        if (value.front() == '"') {
            continue;
        }
        // Odd rounds overwrite one random byte with a bracket, quote, backslash, control byte or
        // a, so half the rounds test damaged input.
        if (round % 2 == 1) {
            constexpr char Bytes[] = "[]{}\"\\\x01a";
            value[random() % value.size()] = Bytes[random() % (sizeof Bytes - 1)];
        }
        const std::string wrapped = Join({"[", value, "]"});
        // The reference walk starts after the wrapping [ and, when it succeeds, ends just past the
        // value's own closer.
        const auto end = ReferenceSkipNested(wrapped, 1);
        std::size_t next = end ? *end : 0;
        // Skips spaces after the value to reach the byte that decides whether the element is
        // handed out.
        while (end && next < wrapped.size() && wrapped[next] == ' ') {
            ++next;
        }
        // The element is handed out when a comma or the array's own closing bracket follows it.
        const bool expectElement =
            end && (value[0] == '[' || value[0] == '{') && (wrapped[next] == ',' || next == wrapped.size() - 1);
        JsonCursor cursor = JsonBeginArray(exact(wrapped));
        const auto element = JsonNextElement(cursor);
        ASSERT_EQ(element.has_value(), expectElement) << value;
        if (element) {
            // The element runs from offset 1 up to and including the value's closer at *end - 1.
            EXPECT_EQ(*element, std::string_view(wrapped).substr(1, *end - 1));
            // Only when the wrapping ] follows the value's closer directly must the cursor also
            // end valid and finished; those rounds count as accepted.
            if (*end == wrapped.size() - 1) {
                EXPECT_TRUE(cursor.valid && cursor.finished);
                ++accepted;
            }
        }
    }
    EXPECT_GT(accepted, 200);  // the walk saw plenty of well-formed values too
}

TEST(JsonReaderTest, FindMember) {
    const struct {
        std::string object;
        std::string key;
        std::optional<std::string> value;
    } cases[] = {
        {"{\"a\":1,\"a\":2}", "a", "1"},
        {"{\"\\u0061\":1}", "a", std::nullopt},  // keys are compared raw, escapes are not decoded
        {"{\"x\":{\"a\":5},\"a\":6}", "a", "6"},
        {" { \"b\" : [1,\"}\"] , \"a\" : \" s \" } ", "a", "\" s \""},
        {"{\"ab\":1,\"a\":2}", "a", "2"},
        {"{\"a\":1,}", "a", std::nullopt},  // a trailing comma, refused by the object walk too
        {"{\"a\":1,}", "b", std::nullopt},
        {"{\"b\":1 \"a\":2}", "a", std::nullopt},
        {"{}", "a", std::nullopt},
        {"{\"a\":1}", "", std::nullopt},
        {"[\"a\",1]", "a", std::nullopt},
        {"{\"a\":", "a", std::nullopt},
        // Members of text the object walk refuses are not found either.
        {"{\"a\":1}}", "a", std::nullopt},
        {"{\"x\":{\"a\":1}", "x", std::nullopt},
        {"{\"a\":1,\"b\":2 3}", "a", std::nullopt},
    };
    ExactText exact;
    for (const auto& c : cases) {
        // The lookup returns raw value text with quotes kept. The first top-level match wins,
        // nested members with the same key are not seen, and the key must equal the whole quoted
        // text byte for byte.
        const auto value = JsonFindMember(exact(c.object), c.key);
        EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value) << c.object << " / " << c.key;
    }
}

TEST(JsonReaderTest, StringsKeepOrRefuseEscapes) {
    ExactText exact;
    EXPECT_EQ(JsonReadString(exact(" \"caf\xC3\xA9\" ")), "caf\xC3\xA9");
    EXPECT_EQ(JsonReadString(exact("\"\"")), "");
    // Refused cases are an escape, a raw tab, text after the closing quote, a lone quote, unquoted
    // text and an unterminated string.
    for (const std::string refused : {"\"a\\nb\"", "\"a\tb\"", "\"a\"b\"", "\"", "abc", "\"abc"}) {
        EXPECT_FALSE(JsonReadString(exact(refused))) << refused;
    }
    EXPECT_EQ(JsonMemberString(exact("{\"m\":\"a\\nb\\\"c\"}"), "m"), "a\\nb\\\"c");
    EXPECT_FALSE(JsonMemberString(exact("{\"m\":12}"), "m"));
}

TEST(JsonReaderTest, NumberGrammar) {
    // Digit runs of any length are accepted. Leading zeros, a plus sign, bare dots, hex, trailing
    // spaces and NaN are not.
    for (const char* accepted : {"0", "-0", "0.5", "1e5", "1E+05", "-12.5e-3", "123456789012345678901234567890"}) {
        EXPECT_TRUE(IsJsonNumber(accepted)) << accepted;
    }
    for (const char* refused : {"", "01", "+1", ".5", "1.", "1e", "-", "0x10", "1 ", "1.5.2", "--1", "1e+", "NaN"}) {
        EXPECT_FALSE(IsJsonNumber(refused)) << refused;
    }
}

TEST(JsonReaderTest, DoublesAndUnsigned) {
    ExactText exact;
    // The readers skip surrounding whitespace, which IsJsonNumber alone refuses.
    EXPECT_EQ(JsonReadDouble(exact(" 3.25 ")), 3.25);
    EXPECT_EQ(JsonReadDouble(exact("-12.5e-3")), -0.0125);
    EXPECT_EQ(JsonReadDouble(exact("1.7976931348623157e308")), 1.7976931348623157e308);
    // Magnitudes beyond double's range are refused, not returned as infinity.
    for (const char* refused : {"1e400", "-1e400", "\"1\"", "true", "", "1.0x"}) {
        EXPECT_FALSE(JsonReadDouble(exact(refused))) << refused;
    }
    // 18446744073709551615 is the uint64 maximum and reads exactly, and anything above it is
    // refused. 1844674407370955161, the maximum divided by ten, still reads.
    EXPECT_EQ(JsonReadUnsigned(exact("18446744073709551615")), 18446744073709551615ull);
    EXPECT_EQ(JsonReadUnsigned(exact(" 0 ")), 0u);
    EXPECT_EQ(JsonReadUnsigned(exact("1844674407370955161")), 1844674407370955161ull);
    for (const char* refused :
         {"18446744073709551616", "18446744073709551620", "99999999999999999999", "00", "-1", "1.0", "1e3", "", " "}) {
        EXPECT_FALSE(JsonReadUnsigned(exact(refused))) << refused;
    }
    const std::string_view quote = exact("{\"bp\":187.5,\"bs\":300,\"s\":-2}");
    EXPECT_EQ(JsonMemberDouble(quote, "bp"), 187.5);
    EXPECT_EQ(JsonMemberUnsigned(quote, "bs"), 300u);
    // The unsigned member reader refuses a negative number, and a missing key gives no double.
    EXPECT_FALSE(JsonMemberUnsigned(quote, "s"));
    EXPECT_FALSE(JsonMemberDouble(quote, "x"));
}

TEST(JsonReaderTest, ViewsCutFromALargerBufferStopAtTheirEnd) {
    // What follows each slice in memory would complete it; the reader must not look there.
    const std::string buffer = "[\"ab]\"],{\"k\":\"v\"}} 12345";
    const std::string_view whole(buffer);
    ExactText exact;
    EXPECT_FALSE(WalkArray(exact(whole.substr(0, 5))).valid);  // ["ab]
    EXPECT_EQ(WalkArray(exact(whole.substr(0, 7))).items, std::vector<std::string>{"\"ab]\""});
    EXPECT_FALSE(JsonFindMember(exact(whole.substr(8, 8)), "k"));  // {"k":"v
    EXPECT_EQ(JsonMemberString(exact(whole.substr(8, 9)), "k"), "v");
    // These views end inside the digits 12345, so three bytes must read 123 and two must read 12.
    EXPECT_EQ(JsonReadUnsigned(exact(whole.substr(19, 3))), 123u);
    EXPECT_EQ(JsonReadDouble(exact(whole.substr(19, 2))), 12.0);
    EXPECT_FALSE(JsonReadString(exact(whole.substr(1, 3))));  // "ab
    // whole.substr(18, 2) is a space followed by 1, refused because of the leading space.
    EXPECT_FALSE(IsJsonNumber(exact(whole.substr(18, 2))));
}

TEST(Iso8601Test, ParsesUtcTimestamps) {
    const struct {
        const char* text;
        std::int64_t seconds;
        std::int32_t nanoseconds;
    } accepted[] = {
        {"1970-01-01T00:00:00Z", 0, 0},
        {"2024-02-29T23:59:59.123Z", 1709251199, 123000000},
        {"1969-12-31T23:59:59.5Z", -1, 500000000},
        {"2024-03-10T07:00:00.000000001Z", 1710054000, 1},
        {"2000-02-29T12:00:00.999999999Z", 951825600, 999999999},
        {"0000-01-01T00:00:00Z", -62167219200, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 0},
    };
    ExactText exact;
    for (const auto& c : accepted) {
        const auto timestamp = ParseIso8601Utc(exact(c.text));
        ASSERT_TRUE(timestamp) << c.text;
        EXPECT_EQ(timestamp->seconds, c.seconds) << c.text;
        EXPECT_EQ(timestamp->nanoseconds, c.nanoseconds) << c.text;
    }
    // Refused cases are impossible dates, hour 24, minute or second 60, lower-case z, an empty or
    // ten-digit fraction, an offset, a space separator, a missing Z, unpadded or non-digit fields,
    // a comma fraction, a signed year and empty text.
    for (const char* refused :
         {"2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-13-01T00:00:00Z",
          "2024-00-10T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z", "2024-01-01T00:00:60Z",
          "2024-01-01T00:00:00z", "2024-01-01T00:00:00.Z", "2024-01-01T00:00:00.1234567890Z",
          "2024-01-01T00:00:00+00:00", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "2024-1-01T00:00:00Z",
          "2024-01-01T00:00:0aZ", "2024-01-01T00:00:00,5Z", "-024-01-01T00:00:00Z", ""}) {
        EXPECT_FALSE(ParseIso8601Utc(exact(refused))) << refused;
    }
}

}  // namespace
}  // namespace vantora::broker
