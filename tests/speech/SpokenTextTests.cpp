/*
 * Tests text composition: spoken segments with pitch directions, eSpeak SSML, the price, size and
 * volume word helpers, Kokoro normalization and quote-field comparison. Requests come from
 * MakeRequest with field slots in order. readMode 0, 1 and 2 give full labels, short labels and no
 * labels, and short forms drop "point". A segment's direction is 1 or -1 only against a reference
 * quote of the same symbol, and 0 otherwise.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "speech/NumberWords.h"
#include "speech/SpokenText.h"

namespace vantora::speech {
namespace {

using broker::Quote;
using broker::QuoteField;

struct Slot {
    QuoteField field;
    bool shortForm = false;
    bool voiceOnly = false;
};

// Slots fill fields from index 0 in the order given. The quote's symbol is set to the request's
// own symbol because a quote of another symbol makes composition say nothing.
SpeechRequest MakeRequest(const std::string& symbol, std::initializer_list<Slot> slots) {
    SpeechRequest request;
    request.enabled = true;
    request.live = true;
    request.symbol = symbol;
    request.quote.symbol = symbol;
    std::size_t index = 0;
    for (const Slot& slot : slots) {
        request.fields[index++] = {static_cast<std::uint8_t>(slot.field), true, slot.shortForm, slot.voiceOnly};
    }
    return request;
}

std::vector<std::string> Texts(const std::vector<SpeechSegment>& segments) {
    std::vector<std::string> texts;
    for (const SpeechSegment& segment : segments) {
        texts.push_back(segment.text);
    }
    return texts;
}

std::vector<std::int32_t> Directions(const std::vector<SpeechSegment>& segments) {
    std::vector<std::int32_t> directions;
    for (const SpeechSegment& segment : segments) {
        directions.push_back(segment.direction);
    }
    return directions;
}

struct AaplExample : ::testing::Test {
    AaplExample() {
        request = MakeRequest(
            "AAPL", {{QuoteField::Last}, {QuoteField::BidSize}, {QuoteField::Volume, true}, {QuoteField::NetChange}});
        request.decimals = 1;
        request.quote[QuoteField::Last].SetDouble(187.25);
        request.quote[QuoteField::BidSize].SetInteger(300);
        request.quote[QuoteField::Volume].SetInteger(45678901);
        request.quote[QuoteField::PreviousClose].SetDouble(188.50);
        Quote last("AAPL");
        last[QuoteField::Last].SetDouble(186.90);
        last[QuoteField::Volume].SetInteger(45000000);
        last[QuoteField::PreviousClose].SetDouble(188.50);
        reference = last;
    }
    SpeechRequest request;
    std::optional<Quote> reference;
};

TEST_F(AaplExample, ComposesSegmentsWithDirectionsAgainstTheLastSpokenQuote) {
    const auto segments = ComposeSpeechSegments(request, reference);
    EXPECT_THAT(Texts(segments), ::testing::ElementsAre("A A P L", "Last 187 point 25", "Bid Size 3 hundred",
                                                        "V 45 m 600 k", "Down 1 point 25"));
    // The symbol segment is always 0, and BidSize is 0 because the reference holds no BidSize to
    // compare with.
    EXPECT_THAT(Directions(segments), ::testing::ElementsAre(0, 1, 0, 1, 1));
}

TEST_F(AaplExample, SsmlSpellsTheSymbolAndRaisesThePitchOfRisingValues) {
    // The symbol is spelled by characters, segments are joined by ", ", and only the rising
    // segments are wrapped in prosody.
    EXPECT_EQ(ComposeEspeakSsml(request, reference),
              "<speak><say-as interpret-as=\"characters\">AAPL</say-as>, "
              "<prosody pitch=\"+68%\">Last 187 point 25</prosody>, Bid Size 3 hundred, "
              "<prosody pitch=\"+68%\">V 45 m 600 k</prosody>, <prosody pitch=\"+68%\">Down 1 point 25</prosody>"
              "</speak>");
}

// Three ways to get no direction: directionalPitch off drops the prosody wrappers, no reference
// quote gives all zeros, and a reference of another symbol gives all zeros too.
TEST_F(AaplExample, WithoutPitchCueOrReferenceNothingIsWrapped) {
    request.directionalPitch = false;
    EXPECT_EQ(ComposeEspeakSsml(request, reference).find("prosody"), std::string::npos);
    request.directionalPitch = true;
    EXPECT_THAT(Directions(ComposeSpeechSegments(request, std::nullopt)), ::testing::Each(0));
    Quote otherSymbol = *reference;
    otherSymbol.symbol = "MSFT";
    EXPECT_THAT(Directions(ComposeSpeechSegments(request, otherSymbol)), ::testing::Each(0));
}

TEST_F(AaplExample, FallingValuesLowerThePitch) {
    // A reference Last of 190 makes 187.25 a fall. The other slots and the symbol are turned off,
    // so only that falling segment remains.
    reference->values[static_cast<std::size_t>(QuoteField::Last)].SetDouble(190.0);
    request.speakSymbol = false;
    request.fields[1].speak = request.fields[2].speak = request.fields[3].speak = false;
    EXPECT_EQ(ComposeEspeakSsml(request, reference),
              "<speak><prosody pitch=\"-100%\">Last 187 point 25</prosody></speak>");
}

struct ModeCase {
    std::int32_t readMode;
    bool netVoiceOnly;
    std::vector<std::string> texts;
};

// The net change is 12.05 - 12.50 = -0.45. voiceOnly replaces the Down label with "minus" in modes
// 0 and 1, and mode 2 uses "minus" with no labels at all.
TEST(ComposeSpeechSegments, ReadModesChooseLabelsAndSignForm) {
    const ModeCase cases[] = {
        {0, false, {"Last 12 point zero 5", "Down 0 point 45"}},
        {1, false, {"L 12 zero 5", "D 0 45"}},
        {2, false, {"12 zero 5", "minus 0 45"}},
        {0, true, {"Last 12 point zero 5", "minus 0 point 45"}},
        {1, true, {"L 12 zero 5", "minus 0 45"}},
    };
    for (const ModeCase& c : cases) {
        SpeechRequest request = MakeRequest("X", {{QuoteField::Last}, {QuoteField::NetChange, false, c.netVoiceOnly}});
        request.speakSymbol = false;
        request.readMode = c.readMode;
        request.decimals = 1;
        request.quote[QuoteField::Last].SetDouble(12.05);
        request.quote[QuoteField::PreviousClose].SetDouble(12.50);
        EXPECT_EQ(Texts(ComposeSpeechSegments(request, std::nullopt)), c.texts)
            << "mode " << c.readMode << " voice only " << c.netVoiceOnly;
    }
}

// The short High slot reads "H" with no "point" even in mode 0, where Low still reads in full.
// Mode 1 shortens both, and mode 2 has no labels, so the slot flag only changes mode 0.
TEST(ComposeSpeechSegments, ShortSlotsMatterOnlyInFullWords) {
    const std::int32_t modes[] = {0, 1, 2};
    const std::vector<std::string> expected[] = {{"H 20 5", "Low 20 point 5"}, {"H 20 5", "L 20 5"}, {"20 5", "20 5"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SpeechRequest request = MakeRequest("X", {{QuoteField::High, true}, {QuoteField::Low}});
        request.speakSymbol = false;
        request.readMode = modes[i];
        request.quote[QuoteField::High].SetDouble(20.5);
        request.quote[QuoteField::Low].SetDouble(20.5);
        EXPECT_EQ(Texts(ComposeSpeechSegments(request, std::nullopt)), expected[i]) << "mode " << modes[i];
    }
}

// The same net change reads "Flat" in the full slot and "F" in the short one when Last equals the
// previous close.
TEST(ComposeSpeechSegments, UnchangedNetIsFlatInBothLabelForms) {
    SpeechRequest request = MakeRequest("X", {{QuoteField::NetChange}, {QuoteField::NetChange, true}});
    request.speakSymbol = false;
    request.quote[QuoteField::Last].SetDouble(10.10);
    request.quote[QuoteField::PreviousClose].SetDouble(10.10);
    EXPECT_THAT(Texts(ComposeSpeechSegments(request, std::nullopt)),
                ::testing::ElementsAre("Flat 0 point zero zero", "F 0 zero zero"));

    // A change below a cent prints as 0.00: flat, with no sign, as the grid shows it.
    request.quote[QuoteField::Last].SetDouble(0.1234);
    // 0.1234 - 0.1274 = -0.004, which rounds to 0.00.
    request.quote[QuoteField::PreviousClose].SetDouble(0.1274);
    EXPECT_THAT(Texts(ComposeSpeechSegments(request, std::nullopt)),
                ::testing::ElementsAre("Flat 0 point zero zero", "F 0 zero zero"));
    request.readMode = 2;
    EXPECT_THAT(Texts(ComposeSpeechSegments(request, std::nullopt)),
                ::testing::ElementsAre("0 zero zero", "0 zero zero"));
}

// Any finite price above 0 passes the update rules; one of 2^64 or more must still be a phrase the
// Kokoro voice can say, or the player fails and takes the program down.
TEST(ComposeSpeechSegments, AnAbsurdPriceIsStillAPhraseForKokoro) {
    SpeechRequest request = MakeRequest("X", {{QuoteField::Last}, {QuoteField::NetChange}});
    request.speakSymbol = false;
    request.quote[QuoteField::Last].SetDouble(2e19);
    request.quote[QuoteField::PreviousClose].SetDouble(1.0);
    const auto segments = ComposeSpeechSegments(request, std::nullopt);
    ASSERT_EQ(segments.size(), 2u);
    for (const auto& segment : segments) {
        const std::string normalized = NormalizeKokoroText(segment.text);
        EXPECT_FALSE(normalized.empty()) << segment.text;
        EXPECT_EQ(normalized.find_first_of("0123456789"), std::string::npos) << normalized;
    }
    EXPECT_EQ(NormalizeKokoroText(segments[0].text).rfind("Last two zero zero", 0), 0u);
}

// No Bid and no previous close leave nothing to say, so both the segment list and the SSML string
// are empty rather than holding only the symbol.
TEST(ComposeSpeechSegments, SaysNothingWithoutSomethingToSay) {
    SpeechRequest request = MakeRequest("X", {{QuoteField::Bid}, {QuoteField::NetChange}});
    request.quote[QuoteField::Last].SetDouble(1.0);  // no previous close: no net change
    EXPECT_TRUE(ComposeSpeechSegments(request, std::nullopt).empty());
    EXPECT_EQ(ComposeEspeakSsml(request, std::nullopt), "");

    request.quote[QuoteField::Bid].SetDouble(1.0);
    EXPECT_EQ(ComposeSpeechSegments(request, std::nullopt).size(), 2u);
    SpeechRequest disabled = request;
    disabled.enabled = false;
    SpeechRequest notLive = request;
    notLive.live = false;
    SpeechRequest otherQuote = request;
    otherQuote.quote.symbol = "Y";
    // A disabled request, one that is not live, and one whose quote names another symbol are each
    // silent despite having values.
    for (const SpeechRequest* r : {&disabled, &notLive, &otherQuote}) {
        EXPECT_TRUE(ComposeSpeechSegments(*r, std::nullopt).empty());
    }
}

// The symbol is XML-escaped inside say-as, while the composer's own tags stay literal.
TEST(ComposeEspeakSsml, EscapesSymbolsAndLabelsButNotItsOwnMarkup) {
    SpeechRequest request = MakeRequest("A&B'<", {{QuoteField::Bid}});
    request.quote[QuoteField::Bid].SetDouble(2.0);
    EXPECT_EQ(ComposeEspeakSsml(request, std::nullopt),
              "<speak><say-as interpret-as=\"characters\">A&amp;B&apos;&lt;</say-as>, Bid 2</speak>");

    std::string out;
    // All five XML special characters in the text are escaped. Direction -1 with the last argument
    // true gets the falling-pitch wrapper.
    AppendEspeakSegment(out, {"a<b>\"c\"&'d'", -1}, true);
    EXPECT_EQ(out, "<prosody pitch=\"-100%\">a&lt;b&gt;&quot;c&quot;&amp;&apos;d&apos;</prosody>");
}

struct PriceCase {
    double value;
    std::int32_t decimals;
    const char* words[3];
};

// The fraction is cut, not rounded: 99.999 with decimals 1 reads "99 point 99", and 9.99 with
// decimals 2 keeps one digit. -0.004 reads as zero with no minus, and infinity gives an empty
// string.
TEST(PriceWords, CutsDigitsAndReadsLeadingFractionZeros) {
    const PriceCase cases[] = {
        {12.05, 1, {"12 point zero 5", "12 zero 5", "12 zero 5"}},
        {12.5, 1, {"12 point 50", "12 50", "12 50"}},
        {12.5, 0, {"12 point 5", "12 5", "12 5"}},
        {99.999, 1, {"99 point 99", "99 99", "99 99"}},
        {9.99, 2, {"9 point 9", "9 9", "9 9"}},
        {-0.45, 1, {"minus 0 point 45", "minus 0 45", "minus 0 45"}},
        {-0.004, 1, {"0 point zero zero", "0 zero zero", "0 zero zero"}},
        {187.0, 0, {"187", "187", "187"}},
    };
    for (const PriceCase& c : cases) {
        for (std::int32_t mode = 0; mode < 3; ++mode) {
            EXPECT_EQ(PriceWords(c.value, c.decimals, mode), c.words[mode]) << c.value << " mode " << mode;
        }
    }
    EXPECT_EQ(PriceWords(std::numeric_limits<double>::infinity(), 1, 0), "");
}

struct IntegerCase {
    std::uint64_t value;
    const char* words[3];
};

// Mode 0 spells out hundreds and thousands, mode 1 reads thousands as k with at most one cut
// decimal (1250 reads "1 point 2 k", 1050 reads "1 k"), and mode 2 gives the raw digits.
TEST(SizeWords, ReadsShares) {
    const IntegerCase cases[] = {
        {1250, {"1 thousand 2 hundred 50", "1 point 2 k", "1250"}},
        {75, {"75", "75", "75"}},
        {40, {"40", "40", "40"}},
        {0, {"0", "0", "0"}},
        {300, {"3 hundred", "3 hundred", "300"}},
        {1050, {"1 thousand 50", "1 k", "1050"}},
        {2000017, {"2 million 17", "2000 k", "2000017"}},
    };
    for (const IntegerCase& c : cases) {
        for (std::int32_t mode = 0; mode < 3; ++mode) {
            EXPECT_EQ(SizeWords(c.value, mode), c.words[mode]) << c.value << " mode " << mode;
        }
    }
}

// 45678901 in the AAPL example reads "45 m 600 k": the millions stay whole and 678 thousand is cut
// down to 600. Mode 2 keeps the numbers without their units.
TEST(VolumeWords, RoundsDownToTheLeadingUnits) {
    const IntegerCase cases[] = {
        {999, {"999", "999", "999"}},
        {45678, {"45 thousand", "45 k", "45"}},
        {456789, {"400 thousand", "400 k", "400"}},
        {12345678, {"12 million 300 thousand", "12 m 300 k", "12 300"}},
        {1050000, {"1 million", "1 m", "1"}},
    };
    for (const IntegerCase& c : cases) {
        for (std::int32_t mode = 0; mode < 3; ++mode) {
            EXPECT_EQ(VolumeWords(c.value, mode), c.words[mode]) << c.value << " mode " << mode;
        }
    }
}

TEST(CompareQuoteField, ComparesOnlyValuesBothQuotesHold) {
    Quote now("X");
    Quote before("X");
    // These neighbours at the top of the uint64 range round to the same double, so the expected 1
    // and -1 require an integer comparison.
    now[QuoteField::Volume].SetInteger(18446744073709551615ULL);
    before[QuoteField::Volume].SetInteger(18446744073709551614ULL);
    now[QuoteField::Bid].SetDouble(std::numeric_limits<double>::quiet_NaN());
    before[QuoteField::Bid].SetDouble(1.0);
    now[QuoteField::Ask].SetDouble(1.0);
    EXPECT_EQ(CompareQuoteField(now, before, 5), 1);
    EXPECT_EQ(CompareQuoteField(before, now, 5), -1);
    EXPECT_EQ(CompareQuoteField(now, before, 1), 0);  // unordered
    EXPECT_EQ(CompareQuoteField(now, before, 2), 0);  // reference lacks it
    EXPECT_EQ(CompareQuoteField(now, before, 16), 0);
}

}  // namespace
}  // namespace vantora::speech
