/*
 * Tests how AwaitRegisteredOperation ends an AsyncOperation or AsyncAction registered under a
 * token with a StoppableRegistry. It checks the value returned, the failure text built from the
 * given label, and that nothing stays active in the registry afterwards. Also checked are
 * SystemErrorWords, which turns a system message into the words of such a text, and the rule that
 * an operation ends only once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "broker/ActiveOperation.h"
#include "broker/StoppableRegistry.h"

namespace vantora::broker::transport {
namespace {

using TestRegistry = StoppableRegistry;

TEST(ActiveOperationTest, OutcomesAndTheirTexts) {
    enum class End { Complete, CancelCurrent, FailWithCode, FailWithWords, FailWithoutCode, Refused };
    struct Case {
        End end;
        std::optional<int> result;
        std::string error;
    };
    const std::string previous = "previous text";
    // A completed operation leaves error untouched. Cancelling or failing writes "<label> failed",
    // adding "with system error <code>" when a code is given and the words in parentheses when
    // those are given too.
    const Case cases[] = {
        {End::Complete, 7, previous},
        {End::CancelCurrent, std::nullopt, "Connecting to the Alpaca WebSocket failed"},
        {End::FailWithCode, std::nullopt, "Connecting to the Alpaca WebSocket failed with system error -2147012867"},
        {End::FailWithWords, std::nullopt,
         "Connecting to the Alpaca WebSocket failed with system error 111 (connection refused)"},
        {End::FailWithoutCode, std::nullopt, "Connecting to the Alpaca WebSocket failed"},
        {End::Refused, std::nullopt, previous},
    };
    for (const auto& c : cases) {
        TestRegistry registry;
        bool hookRan = false;
        auto operation = std::make_shared<AsyncOperation<int>>([&hookRan] { hookRan = true; });
        std::uint64_t token = 1;
        switch (c.end) {
        case End::Complete:
            operation->Complete(7);
            break;
        case End::CancelCurrent:
            operation->Cancel();
            break;
        case End::FailWithCode:
            operation->Fail(-2147012867);
            break;
        case End::FailWithWords:
            operation->Fail(SystemError{111, "connection refused"});
            break;
        case End::FailWithoutCode:
            operation->Fail(std::nullopt);
            break;
        case End::Refused:
            // Token 2 is the refused case: nothing ends the operation beforehand, and the checks
            // below show the await cancelling it.
            token = 2;
            break;
        }
        std::string error = previous;
        const auto result =
            AwaitRegisteredOperation(operation, registry, token, "Connecting to the Alpaca WebSocket", error);
        EXPECT_EQ(result, c.result) << static_cast<int>(c.end);
        EXPECT_EQ(error, c.error) << static_cast<int>(c.end);
        EXPECT_FALSE(registry.HasActive()) << static_cast<int>(c.end);
        if (c.end == End::Refused) {
            // A refused operation is cancelled by the await itself.
            EXPECT_TRUE(hookRan);
            EXPECT_EQ(operation->Wait(), AsyncStatus::Canceled);
        }
    }
}

TEST(ActiveOperationTest, SystemMessagesBecomeTheWordsOfAFailureText) {
    // A parenthesised part and everything after it are dropped, and so is a final period. The
    // first letter is lowered unless the next letter is also a capital: "TLS" stays, while "The"
    // and a lone "X" are lowered.
    const struct {
        const char* message;
        const char* words;
    } cases[] = {
        {"Connection refused", "connection refused"},
        {"Host not found (authoritative)", "host not found"},
        {"Host not found (non-authoritative), try again later", "host not found"},
        {"certificate verify failed (SSL routines)", "certificate verify failed"},
        {"The WebSocket stream was gracefully closed at both endpoints",
         "the WebSocket stream was gracefully closed at both endpoints"},
        {"TLS alert.", "TLS alert"},
        {"X", "x"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SystemErrorWords(c.message), c.words) << c.message;
    }
}

TEST(ActiveOperationTest, EndedOperationIgnoresLaterCancelAndCompletion) {
    bool hookRan = false;
    AsyncAction action([&hookRan] { hookRan = true; });
    // The first ending wins: Complete returns true, the later Cancel does nothing, Fail returns
    // false, and the cancel hook never runs.
    EXPECT_TRUE(action.Complete({}));
    action.Cancel();
    EXPECT_FALSE(action.Fail(5));
    EXPECT_FALSE(hookRan);
    EXPECT_EQ(action.Wait(), AsyncStatus::Completed);
}

TEST(ActiveOperationTest, StopFromAnotherThreadEndsTheWaitQuietly) {
    TestRegistry registry;
    auto action = std::make_shared<AsyncAction>();
    std::thread stopper([&registry] {
        // Waits until the await has registered, so Stop meets an active operation rather than an
        // empty registry.
        while (!registry.HasActive()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        registry.Stop();
    });
    std::string error;
    EXPECT_FALSE(AwaitRegisteredOperation(action, registry, 1, "Sending the Schwab WebSocket message", error));
    stopper.join();
    // Ending by Stop is not a failure, so no text is written.
    EXPECT_EQ(error, "");
}

}  // namespace
}  // namespace vantora::broker::transport
