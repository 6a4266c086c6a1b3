/*
 * Routes libprotobuf's log lines to a diagnostics sink. RouteProtobufLogTo stores the sink in a
 * process-wide route and installs WriteProtobufLine as the handler. The route's mutex guards the
 * weak sink and the window counters; each line is formatted and written outside the lock.
 */
#include "broker/ibkr/tws/TwsProtobufLog.h"

#include <google/protobuf/stubs/logging.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace vantora::broker {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int LinesPerWindow = 3;
constexpr std::chrono::minutes Window{1};

struct ProtobufLogRoute {
    std::mutex mutex;
    std::weak_ptr<diagnostics::Sink> sink;
    Clock::time_point windowStart;
    int written = 0;
    std::uint64_t dropped = 0;
};

ProtobufLogRoute& Route() {
    static ProtobufLogRoute route;
    return route;
}

// Error, fatal and any other level all become Error.
diagnostics::DiagnosticLevel LevelOf(google::protobuf::LogLevel level) {
    switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
        return diagnostics::DiagnosticLevel::Info;
    case google::protobuf::LOGLEVEL_WARNING:
        return diagnostics::DiagnosticLevel::Warning;
    default:
        return diagnostics::DiagnosticLevel::Error;
    }
}

void WriteProtobufLine(google::protobuf::LogLevel level, const char*, int, const std::string& message) {
    try {
        auto& route = Route();
        std::shared_ptr<diagnostics::Sink> sink;
        std::uint64_t dropped = 0;
        {
            std::lock_guard lock(route.mutex);
            const auto now = Clock::now();
            // A window opens at the first line written in it, not on a fixed clock. For example,
            // lines at 0 s, 10 s and 20 s are written and lines at 30 s and 40 s are dropped. A
            // line at 65 s then opens a new window and ends with "(2 earlier lines were dropped)".
            if (route.written == 0 || now - route.windowStart >= Window) {
                route.windowStart = now;
                route.written = 0;
            }
            if (route.written >= LinesPerWindow) {
                ++route.dropped;
                return;
            }
            ++route.written;
            dropped = route.dropped;
            route.dropped = 0;
            sink = route.sink.lock();
        }
        if (!sink) {
            return;
        }
        std::string text = "libprotobuf: " + message;
        if (dropped > 0) {
            text += " (" + std::to_string(dropped) + " earlier lines were dropped)";
        }
        sink->Write(diagnostics::DiagnosticEntry{LevelOf(level), "IBKR", "protobuf", "IB Gateway", {}, text});
    } catch (...) {
        // A line that cannot be logged is dropped; libprotobuf must not see an exception.
    }
}

}  // namespace

void RouteProtobufLogTo(const std::shared_ptr<diagnostics::Sink>& sink) {
    {
        auto& route = Route();
        std::lock_guard lock(route.mutex);
        route.sink = sink;
    }
    // The sink is stored before the handler is installed, so the first line the handler sees can
    // already find it.
    google::protobuf::SetLogHandler(&WriteProtobufLine);
}

}  // namespace vantora::broker
