/*
 * Turns a live quote and a speech request into spoken phrases. Each selected field's value is put
 * into words by read mode (full words, abbreviated or raw data), given a label, and given a
 * direction of +1, -1 or 0 by comparing it with the quote last announced. ComposeSpeechSegments
 * builds those phrases. ComposeEspeakSsml wraps them in SSML for espeak-ng, spelling the symbol
 * through say-as and shifting the pitch by direction. Net change has no stored value: it is
 * computed, taken as its two printed decimals, and labelled Up, Down or Flat.
 */
#include "speech/SpokenText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "app/ValueFormatting.h"
#include "app/WorkspaceRecords.h"

namespace vantora::speech {
namespace {

using broker::Quote;
using broker::QuoteField;

// Read modes. ComposeSpeechSegments treats any other number as FullWords.
constexpr std::int32_t FullWords = 0;
constexpr std::int32_t Abbreviated = 1;
constexpr std::int32_t RawData = 2;

constexpr std::uint8_t NetChangeId = static_cast<std::uint8_t>(QuoteField::NetChange);

struct FieldLabels {
    std::string_view full;
    std::string_view brief;
};

// Indexed directly by field id, so entries must follow QuoteField order. Last and Low share the
// brief label "L".
constexpr std::array<FieldLabels, broker::SelectableQuoteFieldCount> Labels{{
    {"Last", "L"},
    {"Bid", "B"},
    {"Ask", "A"},
    {"Bid Size", "B S"},
    {"Ask Size", "A S"},
    {"Volume", "V"},
    {"High", "H"},
    {"Low", "L"},
    {"Previous Close", "P C"},
    {"Premarket High", "P M H"},
    {"Premarket Low", "P M L"},
    {"5 Minute Opening Range High", "5 R H"},
    {"5 Minute Opening Range Low", "5 R L"},
    {"52 Week High", "52 H"},
    {"52 Week Low", "52 L"},
    {"Daily Open", "D O"},
    {"Net Up Down", "N"},
}};

// Ids at or past StoredQuoteFieldCount are never integer fields and are never cast for the broker
// check.
bool IsIntegerFieldId(std::uint8_t id) {
    return id < broker::StoredQuoteFieldCount && broker::IsIntegerField(static_cast<QuoteField>(id));
}

bool HasField(const Quote& quote, std::uint8_t id) {
    // Net change counts as present whenever it can be computed from the quote.
    if (id == NetChangeId) {
        return ComputeNetChange(quote).has_value();
    }
    return id < broker::StoredQuoteFieldCount && quote.values[id].present;
}

DecimalPrecision ToPrecision(std::int32_t decimals) {
    const auto precision = static_cast<DecimalPrecision>(decimals);
    // An out-of-range decimal count falls back to full precision.
    return IsValidDecimalPrecision(precision) ? precision : DecimalPrecision::Full;
}

void AppendDigits(std::string& out, std::uint64_t value) {
    // 24 bytes hold the 20 digits of the largest uint64, so to_chars cannot fail here.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

std::string Digits(std::uint64_t value) {
    std::string out;
    AppendDigits(out, value);
    return out;
}

// Adds one blank unless out is empty or already ends in one, so words are never run together or
// double-spaced.
void AppendSeparated(std::string& out, std::string_view word) {
    if (!out.empty() && out.back() != ' ') {
        out.push_back(' ');
    }
    out.append(word);
}

// The net change as its two printed decimals show it: a change that prints as 0.00 is flat, so the
// label, the sign and the grid agree.
double PrintedNetChange(double change) {
    const DisplayText text = FormatPrice(change, DecimalPrecision::TwoDecimals);
    // A formatted change with no digit 1 to 9, such as 0.00 or -0.00, is treated as exactly flat.
    for (const char character : text.View()) {
        if (character >= '1' && character <= '9') {
            return change;
        }
    }
    return 0.0;
}

std::string_view NetChangeLabel(double change, std::int32_t mode) {
    const bool full = mode == FullWords;
    if (change > 0) {
        return full ? "Up" : "U";
    }
    if (change < 0) {
        return full ? "Down" : "D";
    }
    return full ? "Flat" : "F";
}

// Puts a blank between characters so the voice says each letter: "AAPL" becomes "A A P L".
std::string SpelledSymbol(std::string_view symbol) {
    std::string out;
    out.reserve(symbol.size() * 2);
    for (const char character : symbol) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out.push_back(character);
    }
    return out;
}

// NaN is neither greater nor less, so it gives 0, meaning no pitch cue.
std::int32_t Compare(double current, double reference) {
    if (current > reference) {
        return 1;
    }
    if (current < reference) {
        return -1;
    }
    return 0;
}

}  // namespace

std::string PriceWords(double value, std::int32_t decimals, std::int32_t mode) {
    DisplayText text;
    const auto result = FormatDecimal(text.characters.data(), text.characters.data() + text.characters.size(), value,
                                      ToPrecision(decimals));
    // A formatting failure yields an empty string, which FieldValueWords callers treat as no
    // value.
    if (result.ec != std::errc{}) {
        return {};
    }
    const std::string_view formatted(text.characters.data(),
                                     static_cast<std::size_t>(result.ptr - text.characters.data()));
    const std::size_t point = formatted.find('.');
    const std::string_view integerPart = formatted.substr(0, point);

    std::string out;
    // The sign is said as "minus", and the '-' in the integer part becomes a blank. In full words,
    // -12.05 traces to "minus 12 point zero 5"; abbreviated drops "point" and gives "minus 12 zero
    // 5".
    if (!formatted.empty() && formatted.front() == '-') {
        out.append("minus");
    }
    for (const char character : integerPart) {
        out.push_back(character == '-' ? ' ' : character);
    }
    // With no point, or a point as the last character, only the integer part is spoken.
    if (point == std::string_view::npos || point + 1 >= formatted.size()) {
        return out;
    }
    if (mode == FullWords) {
        AppendSeparated(out, "point");
    }
    std::string_view fraction = formatted.substr(point + 1);
    // Leading zeros of the fraction are said one by one and the rest as a single number: .05 gives
    // "zero 5", .50 gives "50".
    while (!fraction.empty() && fraction.front() == '0') {
        AppendSeparated(out, "zero");
        fraction.remove_prefix(1);
    }
    if (!fraction.empty()) {
        AppendSeparated(out, fraction);
    }
    return out;
}

std::string IntegerWords(std::uint64_t value) {
    std::string out;
    // 1,234,567 splits into 1, 234, 5 and 67, giving "1 million 234 thousand 5 hundred 67". Zero
    // parts are skipped and millions have no upper unit, so 1,500,000,000 gives "1500 million".
    const std::uint64_t millions = value / 1000000;
    const std::uint64_t thousands = value % 1000000 / 1000;
    const std::uint64_t hundreds = value % 1000 / 100;
    const std::uint64_t rest = value % 100;
    const auto appendPart = [&out](std::uint64_t count, std::string_view unit) {
        if (count == 0) {
            return;
        }
        if (!out.empty()) {
            out.push_back(' ');
        }
        AppendDigits(out, count);
        if (!unit.empty()) {
            out.push_back(' ');
            out.append(unit);
        }
    };
    appendPart(millions, "million");
    appendPart(thousands, "thousand");
    appendPart(hundreds, "hundred");
    appendPart(rest, {});
    return out.empty() ? std::string("0") : out;
}

std::string SizeWords(std::uint64_t value, std::int32_t mode) {
    if (mode == FullWords) {
        return IntegerWords(value);
    }
    if (mode == RawData) {
        return Digits(value);  // in shares, as the grid shows it
    }
    // Abbreviated sizes: below 100 as digits, below 1000 in whole hundreds (250 gives "2
    // hundred"), otherwise thousands with one decimal when 100 or more is left over. So 1250 gives
    // "1 point 2 k" and 1050 gives "1 k".
    if (value < 100) {
        return Digits(value);
    }
    if (value < 1000) {
        return Digits(value / 100) + " hundred";
    }
    std::string out = Digits(value / 1000);
    if (value % 1000 >= 100) {
        out.append(" point ");
        AppendDigits(out, value % 1000 / 100);
    }
    out.append(" k");
    return out;
}

std::string VolumeWords(std::uint64_t value, std::int32_t mode) {
    // Raw data gets empty units, so only the rounded numbers are spoken.
    const std::string_view thousandUnit = mode == FullWords ? "thousand" : mode == Abbreviated ? "k" : "";
    const std::string_view millionUnit = mode == FullWords ? "million" : mode == Abbreviated ? "m" : "";
    std::string out;
    const auto appendUnit = [&out](std::string_view unit) {
        if (!unit.empty()) {
            out.push_back(' ');
            out.append(unit);
        }
    };
    // Below 1000 the value is exact. Below 100,000 it is whole thousands (45,678 gives "45
    // thousand"). Below a million it is whole hundreds of thousands (456,789 gives "400
    // thousand"). Above that it is millions plus hundreds of thousands (2,345,678 gives "2 million
    // 300 thousand").
    if (value < 1000) {
        AppendDigits(out, value);
    } else if (value < 100000) {
        AppendDigits(out, value / 1000);
        appendUnit(thousandUnit);
    } else if (value < 1000000) {
        AppendDigits(out, value / 100000 * 100);
        appendUnit(thousandUnit);
    } else {
        AppendDigits(out, value / 1000000);
        appendUnit(millionUnit);
        const std::uint64_t hundredsOfThousands = value % 1000000 / 100000 * 100;
        if (hundredsOfThousands != 0) {
            out.push_back(' ');
            AppendDigits(out, hundredsOfThousands);
            appendUnit(thousandUnit);
        }
    }
    return out;
}

std::string FieldValueWords(const Quote& quote, std::uint8_t fieldId, std::int32_t decimals, std::int32_t mode,
                            bool voiceOnly) {
    if (fieldId == NetChangeId) {
        const std::optional<double> change = ComputeNetChange(quote);
        if (!change) {
            return {};
        }
        const double printed = PrintedNetChange(*change);
        // Labelled modes say only the magnitude, since the Up or Down label carries the sign. Raw
        // data and voice-only slots have no label, so they keep the sign.
        const double spoken = mode == RawData || voiceOnly ? printed : std::fabs(printed);
        return PriceWords(spoken, static_cast<std::int32_t>(DecimalPrecision::TwoDecimals), mode);
    }
    if (!HasField(quote, fieldId)) {
        return {};
    }
    const broker::QuoteValue& value = quote.values[fieldId];
    const auto field = static_cast<QuoteField>(fieldId);
    if (field == QuoteField::BidSize || field == QuoteField::AskSize) {
        return SizeWords(value.AsInteger(), mode);
    }
    if (field == QuoteField::Volume) {
        return VolumeWords(value.AsInteger(), mode);
    }
    // Every other field is a price, spoken with the request's decimals.
    return PriceWords(GetQuoteFieldValue(quote, field).AsDouble(), decimals, mode);
}

std::int32_t CompareQuoteField(const Quote& current, const Quote& reference, std::uint8_t fieldId) {
    // A field missing on either side gives 0, so it gets no pitch cue.
    if (!HasField(current, fieldId) || !HasField(reference, fieldId)) {
        return 0;
    }
    if (fieldId == NetChangeId) {
        // Both optionals hold values here, because HasField for net change required
        // ComputeNetChange to succeed on each quote.
        return Compare(*ComputeNetChange(current), *ComputeNetChange(reference));
    }
    if (IsIntegerFieldId(fieldId)) {
        const std::uint64_t now = current.values[fieldId].AsInteger();
        const std::uint64_t before = reference.values[fieldId].AsInteger();
        // Compared directly rather than subtracted, so unsigned values cannot wrap.
        return now > before ? 1 : now < before ? -1 : 0;
    }
    return Compare(current.values[fieldId].AsDouble(), reference.values[fieldId].AsDouble());
}

std::vector<SpeechSegment> ComposeSpeechSegments(const SpeechRequest& request,
                                                 const std::optional<broker::Quote>& reference) {
    std::vector<SpeechSegment> segments;
    // Nothing is said when speech is off or not live, or when the quote belongs to a different
    // symbol than the request.
    if (!request.enabled || !request.live || request.symbol.empty() || request.quote.symbol != request.symbol) {
        return segments;
    }
    const std::int32_t readMode =
        request.readMode >= FullWords && request.readMode <= RawData ? request.readMode : FullWords;
    // Directions come only from a reference for the same symbol; otherwise every segment has
    // direction 0.
    const bool compare = reference.has_value() && reference->symbol == request.quote.symbol;
    for (const SpeechFieldSlot& slot : request.fields) {
        if (!slot.speak || !HasField(request.quote, slot.fieldId)) {
            continue;
        }
        // A short-form slot abbreviates only in full-words mode, so raw data stays raw.
        const std::int32_t mode = slot.shortForm && readMode == FullWords ? Abbreviated : readMode;
        std::string value = FieldValueWords(request.quote, slot.fieldId, request.decimals, mode, slot.voiceOnly);
        if (value.empty()) {
            continue;
        }
        std::string_view label;
        // Raw-data and voice-only segments carry no label.
        if (readMode != RawData && !slot.voiceOnly) {
            if (slot.fieldId == NetChangeId) {
                label = NetChangeLabel(PrintedNetChange(*ComputeNetChange(request.quote)), mode);
            } else {
                label = mode == FullWords ? Labels[slot.fieldId].full : Labels[slot.fieldId].brief;
            }
        }
        SpeechSegment segment;
        if (!label.empty()) {
            segment.text.append(label);
            segment.text.push_back(' ');
        }
        segment.text.append(value);
        segment.direction = compare ? CompareQuoteField(request.quote, *reference, slot.fieldId) : 0;
        segments.push_back(std::move(segment));
    }
    // The spelled symbol is prepended only when some field was spoken, and it gets no direction.
    if (!segments.empty() && request.speakSymbol) {
        segments.insert(segments.begin(), SpeechSegment{SpelledSymbol(request.symbol), 0});
    }
    return segments;
}

// Escapes the five XML-special characters so segment text cannot break the SSML markup.
void AppendXmlEscaped(std::string& out, std::string_view text) {
    for (const char character : text) {
        switch (character) {
        case '&':
            out.append("&amp;");
            break;
        case '<':
            out.append("&lt;");
            break;
        case '>':
            out.append("&gt;");
            break;
        case '"':
            out.append("&quot;");
            break;
        case '\'':
            out.append("&apos;");
            break;
        default:
            out.push_back(character);
        }
    }
}

void AppendEspeakSegment(std::string& out, const SpeechSegment& segment, bool directionalPitch) {
    if (!directionalPitch || segment.direction == 0) {
        AppendXmlEscaped(out, segment.text);
        return;
    }
    // Half an octave up or down in F0 (x1.41 / x0.71), the cue the Kokoro voices give. espeak-ng
    // scales its pitch parameter, not F0, so semitones come out far smaller (+6st measured x1.22,
    // -6st x0.90); these percentages were measured against F0, and -100% is as low as it goes.
    out.append(segment.direction > 0 ? "<prosody pitch=\"+68%\">" : "<prosody pitch=\"-100%\">");
    AppendXmlEscaped(out, segment.text);
    out.append("</prosody>");
}

std::string ComposeEspeakSsml(const SpeechRequest& request, const std::optional<broker::Quote>& reference) {
    const std::vector<SpeechSegment> segments = ComposeSpeechSegments(request, reference);
    if (segments.empty()) {
        return {};
    }
    std::string out = "<speak>";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            // Commas between segments give the voice a pause.
            out.append(", ");
        }
        // The first segment is the symbol inserted by ComposeSpeechSegments. It is replaced by the
        // raw symbol in say-as.
        if (i == 0 && request.speakSymbol) {
            // espeak-ng spells the symbol itself; the blanks of the spelled form would be read aloud.
            out.append("<say-as interpret-as=\"characters\">");
            AppendXmlEscaped(out, request.symbol);
            out.append("</say-as>");
        } else {
            AppendEspeakSegment(out, segments[i], request.directionalPitch);
        }
    }
    out.append("</speak>");
    return out;
}

}  // namespace vantora::speech
