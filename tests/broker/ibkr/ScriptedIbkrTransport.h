#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker/ibkr/IbkrMarketDataTransport.h"
#include "broker/ibkr/IbkrTransportExtensions.h"

namespace vantora::test {

// One transport call as the client made it.
struct IbkrCall {
    std::string name;
    std::chrono::steady_clock::time_point at;
    std::int32_t id = -1;
    std::string symbol;
    std::int32_t conId = 0;
    std::string exchange;
    broker::IbkrHistoryRequest history;
};

using IbkrMessage = std::function<void(broker::IbkrMarketDataTransportSink&)>;

// The gateway side of a scripted transport, shared by the test and the transport the client owns.
// Messages queued here reach the client's sink inside ProcessMessages on its worker; errors and
// closes are raised from the test's thread, as a reader thread would.
class IbkrTransportScript {
public:
    // Runs on the worker for each call, after it is recorded; may queue answers.
    std::function<void(const IbkrCall&, IbkrTransportScript&)> responder;
    // Connect results in order; once used up, connects succeed.
    std::deque<bool> connectResults;
    // The text of the 502 that a failed connect raises.
    std::string refusal;
    // On a successful connect: connectAck with this version, then nextValidId.
    std::int32_t serverVersion = 220;
    std::atomic<bool> throwOnConnect{false};
    // Sets the results of the next connects while the client runs.
    void SetConnectResults(std::deque<bool> results);

    void Queue(IbkrMessage message);
    void RaiseError(std::int32_t id, std::int32_t code, const std::string& message = {});
    void DropConnection();

    std::vector<IbkrCall> Calls();
    std::size_t Count(const std::string& name);
    // Waits for the count-th call of that name (1-based) and returns it.
    IbkrCall WaitForCall(const std::string& name, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    friend class ScriptedIbkrTransport;
    void Record(const IbkrCall& call);
    void Signal();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<IbkrCall> calls_;
    std::deque<IbkrMessage> messages_;
    bool signaled_ = false;
    bool connected_ = false;
    broker::IbkrMarketDataTransportSink* sink_ = nullptr;
};

class ScriptedIbkrTransport final : public broker::IbkrMarketDataTransport {
public:
    ScriptedIbkrTransport(broker::IbkrMarketDataTransportSink& sink, std::shared_ptr<IbkrTransportScript> script);
    ~ScriptedIbkrTransport() override;

    bool Connect(const broker::IbkrConnectionSettings& settings) override;
    void Disconnect() override;
    bool IsConnected() override;
    void IssueSignal() override;
    void WaitForSignal() override;
    void ProcessMessages() override;
    void StartApi() override;
    void RequestContractDetails(std::int32_t requestId, const broker::IbkrContract& contract) override;
    void CancelContractDetails(std::int32_t requestId) override;
    void RequestMarketDataType(std::int32_t type) override;
    void RequestMarketData(std::int32_t requestId, const broker::IbkrContract& contract) override;
    void CancelMarketData(std::int32_t requestId) override;
    void RequestHistoricalData(std::int32_t requestId, const broker::IbkrContract& contract,
                               const broker::IbkrHistoryRequest& request) override;
    void CancelHistoricalData(std::int32_t requestId) override;

private:
    void Call(IbkrCall call);

    std::shared_ptr<IbkrTransportScript> script_;
};

}  // namespace vantora::test
