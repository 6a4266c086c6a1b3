#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "broker/EasternTime.h"
#include "broker/ibkr/IbkrMarketDataClient.h"
#include "broker/ibkr/IbkrTransportExtensions.h"

// What a gateway knows about each symbol, shared by the scripted transport's tests and the fake
// IB Gateway's, so both halves are held to the same figures.
namespace vantora::test {

// 2026-12-14 10:00 New York (15:00 UTC).
inline constexpr std::int64_t SessionNow = 1797260400;
inline constexpr broker::NewYorkDate SessionDate{2026, 12, 14};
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

// A daily bar's date, days before the given day.
inline std::string BarDate(const broker::NewYorkDate& today, int daysBack) {
    const auto date = broker::AddDays(today, -daysBack).value_or(today);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year), date.month, date.day);
    return text;
}

// The standard symbol: previous close 125, 52-week 160 / 90 before the day's range, premarket 103 / 99.5,
// opening range 106 / 103.5, daily open 104; ticks last 105.5, bid 105.4 x 3, ask 105.6 x 5,
// volume 123456, high 107, low 89. The daily bars lie before `today`: a program that reads the real
// clock is given the real date.
inline GatewaySymbol StandardSymbol(const std::string& symbol, std::int32_t conId,
                                    const broker::NewYorkDate& today = SessionDate) {
    GatewaySymbol data;
    data.contracts = {{conId, symbol, "STK", "NASDAQ", "USD"}};
    const auto at = [](int hour, int minute) { return std::to_string(SessionTime(hour, minute)); };
    data.minuteBars = {Bar(at(4, 0), 100, 101, 99.5, 100.5), Bar(at(8, 15), 101, 103, 100, 102),
                       Bar(at(9, 30), 104, 105, 103.5, 104.5), Bar(at(9, 34), 105, 106, 104, 105)};
    data.dailyBars = {
        Bar(BarDate(today, 365), 100, 5000, 1, 100),  // outside the 52 weeks
        Bar(BarDate(today, 364), 100, 160, 95, 100),  // inside
        Bar(BarDate(today, 196), 100, 150, 90, 120), Bar(BarDate(today, 3), 120, 130, 110, 125),
        Bar(BarDate(today, 0), 1, 999, 0.5, 5),  // today's partial bar never counts
    };
    data.prices = {{2, 105.5}, {0, 105.4}, {1, 105.6}, {3, 107}, {4, 89}};
    data.sizes = {{0, 3}, {1, 5}, {2, 123456}};
    return data;
}

}  // namespace vantora::test
