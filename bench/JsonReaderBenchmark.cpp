// Reads the fields a stream provider needs from a batch of market-data stream messages, once with
// our in-place JSON reader and once with nlohmann::json as the reference, and prints the speed ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "broker/Iso8601.h"
#include "broker/JsonReader.h"

namespace {

using namespace vantora::broker;

constexpr const char* Symbols[30] = {"AAPL", "MSFT", "NVDA", "AMZN", "GOOGL", "META", "TSLA", "BRK.B", "AVGO", "JPM",
                                     "LLY",  "V",    "UNH",  "XOM",  "MA",    "JNJ",  "PG",   "HD",    "COST", "MRK",
                                     "ABBV", "CRM",  "AMD",  "PEP",  "KO",    "NFLX", "WMT",  "BAC",   "ADBE", "SPY"};

// Deterministic pseudo-random numbers, so every run reads the same batch.
class Sequence {
public:
    // A 64-bit linear congruential step. The top 31 bits (state_ >> 33) are reduced modulo bound,
    // which every caller passes above zero.
    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

private:
    // A fixed seed, so Batch() produces the same messages on every run.
    std::uint64_t state_ = 20240515;
};

std::string Price(Sequence& sequence) {
    char text[32];
    // Prices run from 20.00 to 499.99 with two decimals, e.g. Next(480) = 117 and Next(100) = 5
    // give "137.05".
    std::snprintf(text, sizeof text, "%u.%02u", 20 + sequence.Next(480), sequence.Next(100));
    return text;
}

// Whole-minute times go to bars and the others carry nine fractional digits; hours span 13 to 19.
std::string Timestamp(Sequence& sequence, bool wholeMinute) {
    char text[48];
    if (wholeMinute) {
        std::snprintf(text, sizeof text, "2024-05-15T%02u:%02u:00Z", 13 + sequence.Next(7), sequence.Next(60));
    } else {
        std::snprintf(text, sizeof text, "2024-05-15T%02u:%02u:%02u.%09uZ", 13 + sequence.Next(7), sequence.Next(60),
                      sequence.Next(60), sequence.Next(1000000000));
    }
    return text;
}

std::string MakeEvent(Sequence& sequence) {
    const std::string symbol = Symbols[sequence.Next(30)];
    // Kinds 0 to 4 make a trade, 5 to 8 a quote and 9 a bar, so about half of the events are
    // trades.
    const std::uint32_t kind = sequence.Next(10);
    if (kind < 5) {
        // The condition lists include an empty array and a single-space entry, so both readers
        // meet empty and whitespace strings.
        static constexpr const char* Conditions[] = {"[\"@\"]", "[\"@\",\"I\"]", "[\"@\",\"F\",\"T\"]", "[]",
                                                     "[\" \"]"};
        static constexpr const char* Tapes[] = {"A", "B", "C", "O"};
        return "{\"T\":\"t\",\"S\":\"" + symbol + "\",\"i\":" + std::to_string(sequence.Next(900000) + 1000) +
               ",\"x\":\"V\",\"p\":" + Price(sequence) + ",\"s\":" + std::to_string(sequence.Next(500) + 1) +
               ",\"c\":" + Conditions[sequence.Next(5)] + ",\"z\":\"" + Tapes[sequence.Next(4)] + "\",\"t\":\"" +
               Timestamp(sequence, false) + "\"}";
    }
    if (kind < 9) {
        return "{\"T\":\"q\",\"S\":\"" + symbol + "\",\"bx\":\"V\",\"bp\":" + Price(sequence) +
               ",\"bs\":" + std::to_string(sequence.Next(20)) + ",\"ax\":\"V\",\"ap\":" + Price(sequence) +
               ",\"as\":" + std::to_string(sequence.Next(20)) + ",\"c\":[\"R\"],\"z\":\"C\",\"t\":\"" +
               Timestamp(sequence, false) + "\"}";
    }
    return "{\"T\":\"b\",\"S\":\"" + symbol + "\",\"o\":" + Price(sequence) + ",\"h\":" + Price(sequence) +
           ",\"l\":" + Price(sequence) + ",\"c\":" + Price(sequence) +
           ",\"v\":" + std::to_string(sequence.Next(2000000)) + ",\"t\":\"" + Timestamp(sequence, true) +
           "\",\"n\":" + std::to_string(sequence.Next(5000)) + ",\"vw\":" + Price(sequence) + "}";
}

// 1000 stream messages, each an array of 1 to 12 events.
const std::vector<std::string>& Batch() {
    // Built once on first use and kept for the process, so both readers, the counters and main all
    // see the same messages.
    static const std::vector<std::string> batch = [] {
        Sequence sequence;
        std::vector<std::string> messages;
        for (int index = 0; index < 1000; ++index) {
            std::string message = "[";
            // 1 + Next(12) gives 1 to 12 events per message.
            const std::uint32_t events = 1 + sequence.Next(12);
            for (std::uint32_t event = 0; event < events; ++event) {
                if (event != 0) {
                    message += ',';
                }
                message += MakeEvent(sequence);
            }
            message += ']';
            messages.push_back(std::move(message));
        }
        return messages;
    }();
    return batch;
}

// Recomputed on every call by summing the message sizes.
std::size_t BatchBytes() {
    std::size_t bytes = 0;
    for (const std::string& message : Batch()) {
        bytes += message.size();
    }
    return bytes;
}

// What the provider takes from the events; summed so both readers can be checked against each other.
struct Totals {
    double prices = 0;
    std::uint64_t integers = 0;
    std::int64_t seconds = 0;
    // Each string adds its length plus its first byte, so two strings of equal length but
    // different first characters change the sum.
    std::uint64_t texts = 0;
    // Sticky: set by any value that fails to read and never cleared; main refuses to report when
    // it is set.
    bool failed = false;

    // nlohmann::json visits members in key order, so the price sums differ in their last bits.
    bool Matches(const Totals& other) const {
        // Integers, times and texts must match exactly; prices only within a relative 1e-9, e.g. a
        // sum of 1e6 may differ by 0.001.
        return integers == other.integers && seconds == other.seconds && texts == other.texts &&
               std::fabs(prices - other.prices) <= 1e-9 * std::fabs(prices);
    }
    void AddTime(std::string_view text) {
        if (const auto time = ParseIso8601Utc(text)) {
            // Seconds and nanoseconds go into one sum, which only has to agree between the two
            // readers.
            seconds += time->seconds + time->nanoseconds;
        } else {
            failed = true;
        }
    }
};

void AddDouble(Totals& totals, std::string_view text) {
    if (const auto value = JsonReadDouble(text)) {
        totals.prices += *value;
    } else {
        totals.failed = true;
    }
}

void AddUnsigned(Totals& totals, std::string_view text) {
    if (const auto value = JsonReadUnsigned(text)) {
        totals.integers += *value;
    } else {
        totals.failed = true;
    }
}

void AddString(Totals& totals, std::string_view text) {
    if (const auto value = JsonReadString(text)) {
        totals.texts += value->size() + static_cast<unsigned char>(value->empty() ? 0 : value->front());
    } else {
        totals.failed = true;
    }
}

// Members are told apart by their one- or two-byte keys, as a provider would.
enum class Field { Other, Kind, Text, Time, Price, Size, Conditions };

// Several keys fall to Other and are not read: trade sizes under "s", trade ids under "i", bar
// counts under "n", "vw", and the exchange keys "bx" and "ax".
Field FieldOf(std::string_view key) {
    if (key.size() == 1) {
        switch (key[0]) {
        case 'T':
            return Field::Kind;
        case 'S':
        case 'z':
            return Field::Text;
        case 't':
            return Field::Time;
        case 'p':
        case 'o':
        case 'h':
        case 'l':
            return Field::Price;
        case 'v':
            return Field::Size;
        // "c" holds a trade's conditions but a bar's close; both readers use it only when the
        // event's kind is 't'.
        case 'c':
            return Field::Conditions;
        default:
            return Field::Other;
        }
    }
    if (key.size() == 2 && key[1] == 'p' && (key[0] == 'b' || key[0] == 'a')) {
        return Field::Price;
    }
    // "bs" and "as" are quote sizes; with the single-key "v" they are the only members summed as
    // integers.
    if (key.size() == 2 && key[1] == 's' && (key[0] == 'b' || key[0] == 'a')) {
        return Field::Size;
    }
    return Field::Other;
}

void ReadEventWithOurReader(std::string_view event, Totals& totals) {
    JsonCursor members = JsonBeginObject(event);
    char kind = 0;
    while (const auto member = JsonNextMember(members)) {
        const std::string_view value = member->value;
        switch (FieldOf(member->key)) {
        case Field::Kind: {
            const auto text = JsonReadString(value);
            // kind is set from the "T" member, which the generated events put first, so it is
            // known by the time "c" is reached.
            kind = text && text->size() == 1 ? text->front() : 0;
            AddString(totals, value);
            break;
        }
        case Field::Text:
            AddString(totals, value);
            break;
        case Field::Time: {
            const auto text = JsonReadString(value);
            totals.AddTime(text ? *text : std::string_view());
            break;
        }
        case Field::Price:
            AddDouble(totals, value);
            break;
        case Field::Size:
            AddUnsigned(totals, value);
            break;
        case Field::Conditions:
            if (kind == 't') {
                JsonCursor conditions = JsonBeginArray(value);
                while (const auto condition = JsonNextElement(conditions)) {
                    AddString(totals, *condition);
                }
                // Checked once the elements are exhausted, because the loop simply stops on
                // malformed text and only the cursor records that.
                totals.failed = totals.failed || !JsonCursorValid(conditions);
            }
            break;
        case Field::Other:
            break;
        }
    }
    totals.failed = totals.failed || !JsonCursorValid(members);
}

Totals ReadBatchWithOurReader() {
    Totals totals;
    for (const std::string& message : Batch()) {
        JsonCursor events = JsonBeginArray(message);
        while (const auto event = JsonNextElement(events)) {
            ReadEventWithOurReader(*event, totals);
        }
        totals.failed = totals.failed || !JsonCursorValid(events);
    }
    return totals;
}

void AddReferenceString(Totals& totals, const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        totals.texts += text.size() + static_cast<unsigned char>(text.empty() ? 0 : text.front());
    } else {
        totals.failed = true;
    }
}

void ReadEventWithReference(const nlohmann::json& event, Totals& totals) {
    if (!event.is_object()) {
        totals.failed = true;
        return;
    }
    char kind = 0;
    for (auto member = event.begin(); member != event.end(); ++member) {
        const nlohmann::json& value = member.value();
        // nlohmann::json keeps members in a std::map, so the upper-case "T" still comes before
        // "c", and kind is set before the conditions are read.
        switch (FieldOf(member.key())) {
        case Field::Kind:
            if (value.is_string() && value.get_ref<const std::string&>().size() == 1) {
                kind = value.get_ref<const std::string&>().front();
            }
            AddReferenceString(totals, value);
            break;
        case Field::Text:
            AddReferenceString(totals, value);
            break;
        case Field::Time:
            totals.AddTime(value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : "");
            break;
        case Field::Price:
            if (value.is_number()) {
                totals.prices += value.get<double>();
            } else {
                totals.failed = true;
            }
            break;
        case Field::Size:
            // Sizes in the batch are non-negative integers, which nlohmann::json stores as
            // unsigned; any other kind of number counts as a failure.
            if (value.is_number_unsigned()) {
                totals.integers += value.get<std::uint64_t>();
            } else {
                totals.failed = true;
            }
            break;
        case Field::Conditions:
            if (kind != 't') {
                break;
            }
            if (!value.is_array()) {
                totals.failed = true;
                break;
            }
            for (const nlohmann::json& condition : value) {
                AddReferenceString(totals, condition);
            }
            break;
        case Field::Other:
            break;
        }
    }
}

Totals ReadBatchWithReference() {
    Totals totals;
    for (const std::string& message : Batch()) {
        // With no callback and exceptions turned off, a parse error yields a discarded value
        // instead of throwing.
        const nlohmann::json document = nlohmann::json::parse(message, nullptr, false);
        if (document.is_discarded() || !document.is_array()) {
            totals.failed = true;
            continue;
        }
        for (const nlohmann::json& event : document) {
            ReadEventWithReference(event, totals);
        }
    }
    return totals;
}

void SetCounters(benchmark::State& state) {
    // Bytes and items are the whole batch times the iterations, so the table shows bytes and
    // messages per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BatchBytes()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch().size()));
}

void BM_OurJsonReader(benchmark::State& state) {
    for (auto _ : state) {
        Totals totals = ReadBatchWithOurReader();
        benchmark::DoNotOptimize(totals);
    }
    SetCounters(state);
}
BENCHMARK(BM_OurJsonReader)->Unit(benchmark::kMicrosecond);

void BM_NlohmannJson(benchmark::State& state) {
    for (auto _ : state) {
        Totals totals = ReadBatchWithReference();
        benchmark::DoNotOptimize(totals);
    }
    SetCounters(state);
}
BENCHMARK(BM_NlohmannJson)->Unit(benchmark::kMicrosecond);

// Remembers the time per batch of each benchmark (the median when repetitions are asked for) so the
// ratio can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only plain iteration runs and the median aggregate are kept; failed runs and every
            // other aggregate are skipped.
            const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !mean)) {
                continue;
            }
            // Both benchmarks report in microseconds.
            const double seconds = run.GetAdjustedRealTime() / 1e6;
            // A median always overwrites. An iteration run writes only while no median has been
            // recorded, so with repetitions the median wins and without them the last run does.
            if (mean || !means.contains(run.run_name.function_name)) {
                secondsPerBatch[run.run_name.function_name] = seconds;
            }
            if (mean) {
                means.insert(run.run_name.function_name);
            }
        }
    }
    std::map<std::string, double> secondsPerBatch;
    std::set<std::string> means;
};

}  // namespace

int main(int argc, char** argv) {
    // Both readers run once before any timing; a failure or a mismatch ends the program with exit
    // code 1 and no figures.
    const Totals ours = ReadBatchWithOurReader();
    const Totals reference = ReadBatchWithReference();
    if (ours.failed || reference.failed || !ours.Matches(reference)) {
        std::fprintf(stderr, "The two readers disagree on the batch; no figures are reported.\n");
        return 1;
    }
    std::printf("Batch: %zu messages, %zu bytes, 30 symbols\n", Batch().size(), BatchBytes());

    // Initialize takes the flags it knows out of argv; anything left over is reported and ends the
    // program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto our = reporter.secondsPerBatch.find("BM_OurJsonReader");
    const auto theirs = reporter.secondsPerBatch.find("BM_NlohmannJson");
    // Both benchmarks must have reported; a filter that leaves one out means there is nothing to
    // compare.
    if (our != reporter.secondsPerBatch.end() && theirs != reporter.secondsPerBatch.end() && our->second > 0) {
        const double bytes = static_cast<double>(BatchBytes());
        const double messages = static_cast<double>(Batch().size());
        std::printf("Our JSON reader: %.1f MB/s, %.0f messages/s\n", bytes / our->second / 1e6, messages / our->second);
        std::printf("nlohmann::json:  %.1f MB/s, %.0f messages/s\n", bytes / theirs->second / 1e6,
                    messages / theirs->second);
        // The ratio is their time over ours, so above 1 means ours is faster, e.g. 2000 µs against
        // 500 µs prints 4.00.
        std::printf("Speed ratio (ours / nlohmann::json): %.2f\n", theirs->second / our->second);
    }
    return 0;
}
