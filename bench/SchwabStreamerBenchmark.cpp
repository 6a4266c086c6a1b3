// The Schwab worker's per-message path for 30 symbols: a batch of LEVELONE_EQUITIES messages read for
// responses, applied to the symbol states and published as a snapshot, in events per second; then the
// same batch read through nlohmann::json as the reference, applied and published the same way. Prints
// both rates and their ratio.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "BenchmarkSymbols.h"
#include "broker/EasternTime.h"
#include "broker/schwab/SchwabStreamerMessages.h"

namespace {

using namespace vantora::broker;
using Clock = std::chrono::steady_clock;

constexpr const auto& Symbols = BenchmarkSymbols;
// 2000 messages of 5 items each make 10000 events per round.
constexpr std::size_t MessageCount = 2000;
constexpr std::size_t ItemsPerMessage = 5;
// Given to ParseStreamerResponses. No message in the batch carries a response, so every message
// goes on to the data path.
constexpr const char* CorrelId = "7a4a9f0e-bench-correl";

// Adapts EasternTimeZone to the SchwabTimeConverter interface that ParseStreamerData takes.
class ZoneConverter final : public SchwabTimeConverter {
public:
    std::optional<NewYorkDateTime> ToNewYorkTime(std::int64_t unixSeconds) const override {
        return zone_.ToEasternTime(unixSeconds);
    }

private:
    EasternTimeZone zone_;
};

// Messages as the streamer sends them: each carries five symbols' bid, ask, last and sizes.
std::vector<std::string> Batch() {
    std::vector<std::string> messages;
    // Runs across messages, so the symbols cycle through all 30. Message 0 carries symbols 0–4,
    // message 5 carries 25–29, and message 6 starts again at 0.
    std::size_t sequence = 0;
    for (std::size_t m = 0; m < MessageCount; ++m) {
        std::string content;
        for (std::size_t i = 0; i < ItemsPerMessage; ++i, ++sequence) {
            // Sequence 7 gives bid 100.07, ask 100.09 and last 100.08. Sizes cycle 1–9 and 1–7.
            // Fields "1" to "5" are read as bid, ask, last, bid size and ask size.
            const double bid = 100.0 + static_cast<double>(sequence % 400) / 100;
            char item[320];
            std::snprintf(
                item, sizeof item,
                R"(%s{"key":"%s","delayed":false,"assetMainType":"EQUITY","1":%.2f,"2":%.2f,"3":%.2f,"4":%zu,"5":%zu})",
                i > 0 ? "," : "", Symbols[sequence % 30], bid, bid + 0.02, bid + 0.01, sequence % 9 + 1,
                sequence % 7 + 1);
            content += item;
        }
        messages.push_back(
            R"({"data":[{"service":"LEVELONE_EQUITIES","timestamp":1781532000000,"command":"SUBS","content":[)" +
            content + "]}]}");
    }
    return messages;
}

// State i holds Symbols[i], so indices line up with the rows copied in RunOurs.
std::vector<SchwabSymbolState> FreshStates() {
    std::vector<SchwabSymbolState> states(30);
    for (std::size_t i = 0; i < 30; ++i) {
        states[i].quote.symbol = Symbols[i];
    }
    return states;
}

// Copies the rows under a mutex on each publish. `version` counts the publishes, and main checks
// that count against the batch size.
struct Publisher {
    std::mutex mutex;
    std::vector<Quote> published;
    std::uint64_t version = 0;

    void Publish(const std::vector<Quote>& rows) {
        std::lock_guard lock(mutex);
        published = rows;
        ++version;
    }
};

// The session's path: responses first (none here), then the data applied in place, then the publish.
double RunOurs(const std::vector<std::string>& batch, int rounds, std::size_t& events, std::uint64_t& publishes) {
    const ZoneConverter converter;
    // A fixed New York date passed with every message.
    const NewYorkDate date{2026, 6, 15};
    std::vector<SchwabSymbolState> states = FreshStates();
    std::vector<Quote> rows(30);
    std::vector<StreamerResponse> responses;
    // Kept across messages so the data parser can reuse its buffers.
    StreamerDataScratch scratch;
    Publisher publisher;
    const auto started = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& message : batch) {
            if (ParseStreamerResponses(message, CorrelId, responses) == StreamerResponsesParsed) {
                continue;
            }
            StreamerParseError error;
            // Only a message that changed some state copies all 30 quotes into rows and publishes
            // them.
            if (ParseStreamerData(message, date, converter, states, error, scratch) == StreamerDataChanged) {
                for (std::size_t i = 0; i < states.size(); ++i) {
                    rows[i] = states[i].quote;
                }
                publisher.Publish(rows);
            }
            // Events count per message whether or not it changed anything.
            events += ItemsPerMessage;
        }
    }
    // Adds to the caller's total rather than replacing it, so the single warm-up round yields
    // exactly one publish per message.
    publishes += publisher.version;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// A value that is not a number leaves the field as it was.
void SetPrice(Quote& quote, QuoteField field, const nlohmann::json& value) {
    if (value.is_number()) {
        quote[field].SetDouble(value.get<double>());
    }
}

double RunReference(const std::vector<std::string>& batch, int rounds, std::size_t& events, std::uint64_t& publishes) {
    std::vector<Quote> rows(30);
    for (std::size_t i = 0; i < 30; ++i) {
        rows[i].symbol = Symbols[i];
    }
    Publisher publisher;
    const auto started = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& message : batch) {
            // Parses without exceptions; invalid JSON comes back discarded and is skipped.
            const nlohmann::json document = nlohmann::json::parse(message, nullptr, false);
            if (document.is_discarded() || document.contains("response")) {
                continue;
            }
            bool changed = false;
            for (const auto& data : document["data"]) {
                for (const auto& item : data["content"]) {
                    const std::string key = item["key"].get<std::string>();
                    // A linear search over the 30 symbols for each item.
                    for (std::size_t i = 0; i < 30; ++i) {
                        if (key != Symbols[i]) {
                            continue;
                        }
                        Quote& quote = rows[i];
                        SetPrice(quote, QuoteField::Bid, item["1"]);
                        SetPrice(quote, QuoteField::Ask, item["2"]);
                        SetPrice(quote, QuoteField::Last, item["3"]);
                        // Sizes are stored times 100, so 3 becomes 300.
                        quote[QuoteField::BidSize].SetInteger(item["4"].get<std::uint64_t>() * 100);
                        quote[QuoteField::AskSize].SetInteger(item["5"].get<std::uint64_t>() * 100);
                        changed = true;
                    }
                }
            }
            if (changed) {
                publisher.Publish(rows);
            }
            events += ItemsPerMessage;
        }
    }
    publishes += publisher.version;
    return std::chrono::duration<double>(Clock::now() - started).count();
}

}  // namespace

int main() {
    // The batch is built once and both paths read the same strings.
    const std::vector<std::string> batch = Batch();
    std::size_t bytes = 0;
    for (const auto& message : batch) {
        bytes += message.size();
    }
    std::printf("Batch: %zu LEVELONE_EQUITIES messages, %zu items each, %zu bytes, 30 symbols\n", batch.size(),
                ItemsPerMessage, bytes);
    std::size_t warm = 0;
    std::uint64_t ourPublishes = 0;
    std::uint64_t referencePublishes = 0;
    // One warm-up round each. `warm` collects events that are never reported, and the publish
    // counts feed the check below.
    RunOurs(batch, 1, warm, ourPublishes);
    RunReference(batch, 1, warm, referencePublishes);
    // Both must have applied and published every message, or the comparison means nothing.
    if (ourPublishes != batch.size() || referencePublishes != batch.size()) {
        std::fprintf(stderr, "Publishes differ (%llu and %llu of %zu); no figures are reported.\n",
                     static_cast<unsigned long long>(ourPublishes), static_cast<unsigned long long>(referencePublishes),
                     batch.size());
        return 1;
    }
    // The best of several interleaved runs, so load from other programs on the machine counts least.
    constexpr int Rounds = 4;
    constexpr int Repetitions = 7;
    // Starting this high means the first timing always becomes the minimum.
    double ours = 1e300;
    double reference = 1e300;
    std::size_t ourEvents = 0;
    std::size_t referenceEvents = 0;
    for (int repetition = 0; repetition < Repetitions; ++repetition) {
        // Reset each repetition, so the last run's 4 rounds, 40000 events, divide the best time.
        ourEvents = 0;
        referenceEvents = 0;
        ours = std::min(ours, RunOurs(batch, Rounds, ourEvents, ourPublishes));
        reference = std::min(reference, RunReference(batch, Rounds, referenceEvents, referencePublishes));
    }
    std::printf("Parse, apply and publish:    %.0f events/s\n", static_cast<double>(ourEvents) / ours);
    std::printf("nlohmann::json, same work:   %.0f events/s\n", static_cast<double>(referenceEvents) / reference);
    // Both paths count the same events, so the time ratio equals the ratio of the two rates; above
    // 1 means the first path is faster.
    std::printf("Speed ratio (ours / nlohmann::json): %.2f\n", reference / ours);
    return 0;
}
