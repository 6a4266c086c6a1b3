#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/schwab/SchwabStreamerMessages.h"
#include "broker/schwab/SchwabTestTime.h"

namespace vantora::test {

// Two subscribed symbols on the session date, and a helper that wraps content items into a message.
class StreamerDataTest : public ::testing::Test {
protected:
    StreamerDataTest() {
        for (const char* symbol : {"AAPL", "MSFT"}) {
            broker::SchwabSymbolState state;
            state.quote.symbol = symbol;
            state.sessionRecord.sessionDate = SchwabSessionDate;
            states.push_back(state);
        }
    }

    static std::string Item(const std::string& service, const std::string& contentItems) {
        return R"({"service":")" + service + R"(","timestamp":1781532000000,"command":"SUBS","content":[)" +
               contentItems + "]}";
    }
    static std::string Message(const std::string& items) { return R"({"data":[)" + items + "]}"; }
    static std::string LevelOne(const std::string& contentItems) {
        return Message(Item("LEVELONE_EQUITIES", contentItems));
    }
    static std::string Chart(const std::string& contentItems) { return Message(Item("CHART_EQUITY", contentItems)); }

    // The error's views point into the message, so the message is kept until the next parse.
    int Parse(std::string message) {
        lastMessage = std::move(message);
        return broker::ParseStreamerData(lastMessage, SchwabSessionDate, converter, states, error, scratch);
    }
    std::string Error() const { return broker::FormatStreamerParseError(error); }

    broker::Quote& Aapl() { return states[0].quote; }

    ZoneTimeConverter converter;
    std::vector<broker::SchwabSymbolState> states;
    std::string lastMessage;
    broker::StreamerParseError error;
    broker::StreamerDataScratch scratch;
};

}  // namespace vantora::test
