/*
 * Checks that steady-state streamer parsing never touches the heap. Global operator new is
 * replaced so that each allocation bumps a counter while a flag is set. The test first parses one
 * data message and one login response with counting off, so the state vector, scratch buffers and
 * response list can reach their working sizes. It then turns counting on and, in each of 199
 * rounds, parses a data message, the same response and a heartbeat notify, expecting zero
 * allocations and a change from every data parse. All messages are built before counting starts,
 * because building strings allocates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "broker/schwab/SchwabStreamerMessages.h"
#include "broker/schwab/SchwabTestTime.h"

// Counts heap allocations while a test asks for it; this binary holds nothing else.
namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
}  // namespace

// Array new and nothrow new fall through to this replacement by default, so they are counted too.
// A zero-byte request asks malloc for one byte, so a distinct non-null pointer comes back.
void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
// Blocks come from malloc, so both the plain and the sized form hand them back to free.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

namespace broker = vantora::broker;
using vantora::test::NewYorkMs;

std::string Message(int round) {
    // The price cycles through 100.25 to 106.25 and the time's seconds through 0 to 59, while
    // field 8 rises by one per round, so no two consecutive messages are identical.
    const std::string price = std::to_string(100 + round % 7) + ".25";
    const std::string at = std::to_string(NewYorkMs(10, 0, round % 60));
    return R"({"data":[{"service":"LEVELONE_EQUITIES","timestamp":1,"command":"SUBS","content":[)"
           R"({"key":"AAPL","1":)" +
           price + R"(,"2":)" + price + R"(,"3":)" + price + R"(,"4":)" + std::to_string(round % 9 + 1) + R"(,"8":)" +
           std::to_string(1000 + round) + R"(,"34":)" + at + R"(,"35":)" + at +
           R"(},{"key":"BERKSHIRE-HATHAWAY-B","1":)" + price +
           R"(}]},{"service":"CHART_EQUITY","timestamp":1,"command":"SUBS","content":[{"key":"AAPL","1":)" +
           std::to_string(round) + R"(,"2":100,"3":110,"4":90,"5":100,"6":5,"7":)" +
           std::to_string(NewYorkMs(10, round % 60)) + R"(,"8":1}]}]})";
}

TEST(SchwabParsingAllocations, AWarmedUpWorkerAllocatesNothingPerMessage) {
    const vantora::test::ZoneTimeConverter converter;
    std::vector<broker::SchwabSymbolState> states(2);
    states[0].quote.symbol = "AAPL";
    states[1].quote.symbol = "BERKSHIRE-HATHAWAY-B";  // longer than the inline string buffer
    broker::StreamerDataScratch scratch;
    broker::StreamerParseError error;
    std::vector<std::string> messages;
    for (int round = 0; round < 200; ++round) {
        messages.push_back(Message(round));
    }
    ASSERT_EQ(
        broker::ParseStreamerData(messages[0], vantora::test::SchwabSessionDate, converter, states, error, scratch),
        broker::StreamerDataChanged)
        << broker::FormatStreamerParseError(error);
    const std::string response =
        R"({"response":[{"service":"ADMIN","command":"LOGIN","requestid":"0","SchwabClientCorrelId":"R",)"
        R"("timestamp":1,"content":{"code":0,"msg":"ok"}}]})";
    std::vector<broker::StreamerResponse> responses;
    ASSERT_EQ(broker::ParseStreamerResponses(response, "R", responses), broker::StreamerResponsesParsed);

    // Resetting before raising the flag keeps warm-up allocations out of the count.
    allocations = 0;
    counting = true;
    int changed = 0;
    for (int round = 1; round < 200; ++round) {
        changed +=
            broker::ParseStreamerData(messages[static_cast<std::size_t>(round)], vantora::test::SchwabSessionDate,
                                      converter, states, error, scratch) == broker::StreamerDataChanged;
        broker::ParseStreamerResponses(response, "R", responses);
        broker::ClassifyStreamerNotify(R"({"notify":[{"heartbeat":"1781532000000"}]})");
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0u);
    EXPECT_EQ(changed, 199);
}

}  // namespace
