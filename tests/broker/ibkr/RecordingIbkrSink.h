/*
 * Records each transport sink callback as one text line, built from a fixed word and the call's
 * arguments, in arrival order. A single mutex guards the lists, so the transport's threads can
 * deliver while the test thread reads. Readers return copies, so a test compares a snapshot that
 * later callbacks can't change. OnError keeps the message text in a second list, since its event
 * line holds only the id and the code. The activity subclass writes into the same list, so its
 * lines can be checked in order against the bar lines.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "broker/ibkr/IbkrMarketDataTransport.h"
#include "broker/ibkr/IbkrTransportExtensions.h"

namespace vantora::test {

// Writes every sink call as one line of text, so a test compares what arrived, in order.
class RecordingIbkrSink : public broker::IbkrMarketDataTransportSink {
public:
    void OnConnectAck(std::int32_t version) override { Record("connectAck ", version); }
    void OnNextValidId(std::int32_t orderId) override { Record("nextValidId ", orderId); }
    void OnContractDetails(std::int32_t requestId, const broker::IbkrContract& c) override {
        Record("contract ", requestId, ' ', c.conId, ' ', c.symbol, ' ', c.secType, ' ', c.exchange, ' ', c.currency);
    }
    void OnContractDetailsEnd(std::int32_t requestId) override { Record("contractEnd ", requestId); }
    void OnTickPrice(std::int32_t requestId, std::int32_t kind, double price) override {
        Record("price ", requestId, ' ', kind, ' ', price);
    }
    void OnTickSize(std::int32_t requestId, std::int32_t kind, double size) override {
        Record("size ", requestId, ' ', kind, ' ', size);
    }
    void OnTickHalted(std::int32_t requestId, double halted) override { Record("halted ", requestId, ' ', halted); }
    void OnMarketDataType(std::int32_t requestId, std::int32_t type) override { Record("type ", requestId, ' ', type); }
    void OnHistoricalData(std::int32_t requestId, const broker::IbkrHistoricalBar& bar) override {
        Record("bar ", requestId, ' ', bar.time, ' ', bar.open, ' ', bar.high, ' ', bar.low, ' ', bar.close);
    }
    void OnHistoricalDataEnd(std::int32_t requestId) override { Record("barsEnd ", requestId); }
    void OnHistoricalDataUpdate(std::int32_t requestId, const broker::IbkrHistoricalBar& bar) override {
        Record("update ", requestId, ' ', bar.time, ' ', bar.open, ' ', bar.high, ' ', bar.low, ' ', bar.close);
    }
    // The text goes only into errorTexts_, under a second lock taken after Record's. A test that
    // needs the text matches the n-th error line with the n-th entry of ErrorTexts.
    void OnError(std::int32_t id, std::int32_t code, std::string_view message) override {
        Record("error ", id, ' ', code);
        std::lock_guard lock(mutex_);
        errorTexts_.emplace_back(message);
    }
    void OnConnectionClosed() override { Record("closed"); }

    std::vector<std::string> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Matches a whole line exactly, so "price 2 0 185.25" is found but "price 2" is not.
    bool Has(const std::string& event) const {
        std::lock_guard lock(mutex_);
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // Empties both lists together, so a sink reused across cases starts each one with no events
    // and no error texts.
    void Clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
        errorTexts_.clear();
    }
    // The message of each error, in order.
    std::vector<std::string> ErrorTexts() const {
        std::lock_guard lock(mutex_);
        return errorTexts_;
    }

protected:
    // Streams every part with the stream's default formatting, so a double keeps six significant
    // digits: 51234567 is written as 5.12346e+07. The line is built before the lock is taken; only
    // the append is guarded.
    template <typename... Parts>
    void Record(const Parts&... parts) {
        std::ostringstream line;
        (line << ... << parts);
        std::lock_guard lock(mutex_);
        events_.push_back(line.str());
    }

private:
    // Mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> errorTexts_;
};

// Also records each bar's activity, as the client's sink receives it.
class ActivityRecordingIbkrSink final : public RecordingIbkrSink, public broker::IbkrTransportSinkExtensions {
public:
    // Uses the base's protected Record, so activity lines interleave with bar lines in one ordered
    // list.
    void OnHistoricalBarActivity(std::int32_t requestId, const broker::IbkrBarActivity& activity) override {
        Record("activity ", requestId, ' ', activity.volume, ' ', activity.count);
    }
};

}  // namespace vantora::test
