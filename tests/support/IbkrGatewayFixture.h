#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "broker/ibkr/IbkrMarketDataClient.h"
#include "broker/ibkr/IbkrTransportExtensions.h"

// What a gateway knows about each symbol, shared by the scripted transport's tests and the fake
// IB Gateway's, so both halves are held to the same figures.
namespace vantora::test {

// 2026-12-14 10:00 New York (15:00 UTC).
inline constexpr std::int64_t SessionNow = 1797260400;
// Unix seconds of a New York wall time on 2026-12-14 (EST, UTC-5).
constexpr std::int64_t SessionTime(int hour, int minute) {
    return SessionNow + (hour - 10) * 3600 + minute * 60;
}

class SettableIbkrClock final : public broker::IbkrMarketDataClock {
public:
    broker::IbkrClockReading Now() override { return {seconds.load(), valid.load()}; }
    std::atomic<std::int64_t> seconds{SessionNow};
    std::atomic<bool> valid{true};
};

inline broker::IbkrHistoricalBar Bar(std::string time, double open, double high, double low, double close) {
    return {std::move(time), open, high, low, close};
}

// What the scripted gateway answers for one symbol.
struct GatewaySymbol {
    std::vector<broker::IbkrContract> contracts;
    std::int32_t contractError = 0;
    std::int32_t marketDataType = 1;
    std::int32_t marketDataError = 0;
    std::vector<broker::IbkrHistoricalBar> minuteBars;
    std::vector<broker::IbkrBarActivity> minuteActivity;  // when given, one per minute bar
    bool endMinute = true;
    std::vector<broker::IbkrHistoricalBar> dailyBars;
    bool endDaily = true;
    std::int32_t dailyError = 0;  // answered once instead of the history
    std::string dailyErrorText;
    bool dailyErrorEveryTime = false;
    // Ticks sent once market data is requested: {kind, value} prices then sizes.
    std::vector<std::pair<std::int32_t, double>> prices;
    std::vector<std::pair<std::int32_t, double>> sizes;
};

// The standard symbol: previous close 125, 52-week 160 / 90 before the day's range, premarket 103 / 99.5,
// opening range 106 / 103.5, daily open 104; ticks last 105.5, bid 105.4 x 3, ask 105.6 x 5,
// volume 123456, high 107, low 89.
inline GatewaySymbol StandardSymbol(const std::string& symbol, std::int32_t conId) {
    GatewaySymbol data;
    data.contracts = {{conId, symbol, "STK", "NASDAQ", "USD"}};
    const auto at = [](int hour, int minute) { return std::to_string(SessionTime(hour, minute)); };
    data.minuteBars = {Bar(at(4, 0), 100, 101, 99.5, 100.5), Bar(at(8, 15), 101, 103, 100, 102),
                       Bar(at(9, 30), 104, 105, 103.5, 104.5), Bar(at(9, 34), 105, 106, 104, 105)};
    data.dailyBars = {
        Bar("20251214", 100, 5000, 1, 100),  // 365 days back: outside the 52 weeks
        Bar("20251215", 100, 160, 95, 100),  // 364 days back: inside
        Bar("20260601", 100, 150, 90, 120), Bar("20261211", 120, 130, 110, 125),
        Bar("20261214", 1, 999, 0.5, 5),  // today's partial bar never counts
    };
    data.prices = {{2, 105.5}, {0, 105.4}, {1, 105.6}, {3, 107}, {4, 89}};
    data.sizes = {{0, 3}, {1, 5}, {2, 123456}};
    return data;
}

}  // namespace vantora::test
