/*
 * Plays the gateway side for tests. Each request the client makes is recorded in the shared script
 * and then handed to the script's responder, which may queue answers. Queued answers wait until
 * the client's worker calls ProcessMessages, which takes them all under the lock and runs them
 * against the sink outside it. One mutex and one condition variable guard the calls, the messages,
 * the signal and connection flags, and the sink pointer. Queue, Record and Signal notify;
 * WaitForCall and WaitForSignal sleep. The transport's constructor binds the sink into the script
 * and its destructor clears it.
 */
#include "broker/ibkr/ScriptedIbkrTransport.h"

#include <stdexcept>
#include <utility>

namespace vantora::test {
namespace {

// Contract fields and the history request are copied only when given. Otherwise symbol and
// exchange stay empty, conId stays 0 and id stays -1, so a StartApi call records id -1.
IbkrCall Named(const char* name, std::int32_t id = -1, const broker::IbkrContract* contract = nullptr,
               const broker::IbkrHistoryRequest* history = nullptr) {
    IbkrCall call;
    call.name = name;
    call.id = id;
    if (contract) {
        call.symbol = contract->symbol;
        call.conId = contract->conId;
        call.exchange = contract->exchange;
    }
    if (history) {
        call.history = *history;
    }
    return call;
}

}  // namespace

using broker::IbkrMarketDataTransportSink;

// Setting signaled_ wakes a worker blocked in WaitForSignal, so it goes on to ProcessMessages. The
// notify comes after the lock is released.
void IbkrTransportScript::Queue(IbkrMessage message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        signaled_ = true;
    }
    changed_.notify_all();
}

void IbkrTransportScript::SetConnectResults(std::deque<bool> results) {
    std::lock_guard lock(mutex_);
    connectResults = std::move(results);
}

// The sink is read under the lock but called outside it. A callback that calls back into the
// script therefore doesn't block on the same non-recursive mutex.
void IbkrTransportScript::RaiseError(std::int32_t id, std::int32_t code, const std::string& message) {
    IbkrMarketDataTransportSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    sink->OnError(id, code, message);
}

// Pending messages are dropped with the connection, so nothing queued before the drop reaches the
// sink after the close.
void IbkrTransportScript::DropConnection() {
    IbkrMarketDataTransportSink* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        connected_ = false;
        messages_.clear();
        sink = sink_;
    }
    sink->OnConnectionClosed();
}

std::vector<IbkrCall> IbkrTransportScript::Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::size_t IbkrTransportScript::Count(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const IbkrCall& call : calls_) {
        count += call.name == name ? 1 : 0;
    }
    return count;
}

// The predicate rescans every call on each wake and stops at the count-th match. With calls
// Connect, StartApi, Connect, the name Connect with count 2 returns the third call. A timeout
// throws instead of returning.
IbkrCall IbkrTransportScript::WaitForCall(const std::string& name, std::size_t count,
                                          std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    IbkrCall found;
    const bool seen = changed_.wait_for(lock, timeout, [&] {
        std::size_t matches = 0;
        for (const IbkrCall& call : calls_) {
            if (call.name == name && ++matches == count) {
                found = call;
                return true;
            }
        }
        return false;
    });
    if (!seen) {
        throw std::runtime_error("no call " + name + " #" + std::to_string(count));
    }
    return found;
}

void IbkrTransportScript::Record(const IbkrCall& call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        calls_.back().at = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void IbkrTransportScript::Signal() {
    {
        std::lock_guard lock(mutex_);
        signaled_ = true;
    }
    changed_.notify_all();
}

ScriptedIbkrTransport::ScriptedIbkrTransport(IbkrMarketDataTransportSink& sink,
                                             std::shared_ptr<IbkrTransportScript> script)
    : script_(std::move(script)) {
    std::lock_guard lock(script_->mutex_);
    script_->sink_ = &sink;
}

ScriptedIbkrTransport::~ScriptedIbkrTransport() {
    std::lock_guard lock(script_->mutex_);
    script_->connected_ = false;
    script_->sink_ = nullptr;
}

bool ScriptedIbkrTransport::Connect(const broker::IbkrConnectionSettings&) {
    // Checked before anything else, so a throwing connect records no call and leaves the connect
    // results untouched.
    if (script_->throwOnConnect) {
        throw std::runtime_error("scripted connect failure");
    }
    bool result = true;
    {
        std::lock_guard lock(script_->mutex_);
        // One result is consumed per connect; an empty queue means success. Old messages are
        // cleared either way, so nothing from an earlier connection arrives after this one.
        if (!script_->connectResults.empty()) {
            result = script_->connectResults.front();
            script_->connectResults.pop_front();
        }
        script_->connected_ = result;
        script_->messages_.clear();
    }
    if (result) {
        const std::int32_t version = script_->serverVersion;
        // The ack is queued before the call is recorded, so any answer the responder queues for
        // Connect arrives after it.
        script_->Queue([version](IbkrMarketDataTransportSink& sink) { sink.OnConnectAck(version); });
    }
    Call(Named("Connect"));
    if (!result) {
        // A refused connect reports its 502 right away on this thread, after the call is recorded.
        script_->sink_->OnError(-1, 502, script_->refusal);
    }
    return result;
}

void ScriptedIbkrTransport::Disconnect() {
    {
        std::lock_guard lock(script_->mutex_);
        const bool wasConnected = script_->connected_;
        script_->connected_ = false;
        script_->messages_.clear();
        // A second Disconnect, or one made without a connection, returns here and records nothing.
        if (!wasConnected) {
            return;
        }
    }
    Call(Named("Disconnect"));
}

bool ScriptedIbkrTransport::IsConnected() {
    std::lock_guard lock(script_->mutex_);
    return script_->connected_;
}

void ScriptedIbkrTransport::IssueSignal() {
    script_->Signal();
}

void ScriptedIbkrTransport::WaitForSignal() {
    std::unique_lock lock(script_->mutex_);
    // The flag is reset after waking, so several Queue calls before one wait give a single wake.
    // That is enough, because ProcessMessages takes everything queued.
    script_->changed_.wait(lock, [&] { return script_->signaled_; });
    script_->signaled_ = false;
}

void ScriptedIbkrTransport::ProcessMessages() {
    std::deque<IbkrMessage> taken;
    IbkrMarketDataTransportSink* sink = nullptr;
    {
        std::lock_guard lock(script_->mutex_);
        // The whole queue is swapped out, so messages queued by the sink's callbacks or by a
        // responder wait for the next round.
        taken.swap(script_->messages_);
        sink = script_->sink_;
    }
    for (IbkrMessage& message : taken) {
        message(*sink);
    }
}

void ScriptedIbkrTransport::StartApi() {
    Call(Named("StartApi"));
    // Queued after Call returns, so answers the responder queued for StartApi come before
    // nextValidId 1.
    script_->Queue([](IbkrMarketDataTransportSink& sink) { sink.OnNextValidId(1); });
}

void ScriptedIbkrTransport::RequestContractDetails(std::int32_t requestId, const broker::IbkrContract& contract) {
    Call(Named("RequestContractDetails", requestId, &contract));
}

void ScriptedIbkrTransport::CancelContractDetails(std::int32_t requestId) {
    Call(Named("CancelContractDetails", requestId));
}

void ScriptedIbkrTransport::RequestMarketDataType(std::int32_t type) {
    Call(Named("RequestMarketDataType", type));
}

void ScriptedIbkrTransport::RequestMarketData(std::int32_t requestId, const broker::IbkrContract& contract) {
    Call(Named("RequestMarketData", requestId, &contract));
}

void ScriptedIbkrTransport::CancelMarketData(std::int32_t requestId) {
    Call(Named("CancelMarketData", requestId));
}

void ScriptedIbkrTransport::RequestHistoricalData(std::int32_t requestId, const broker::IbkrContract& contract,
                                                  const broker::IbkrHistoryRequest& request) {
    Call(Named("RequestHistoricalData", requestId, &contract, &request));
}

void ScriptedIbkrTransport::CancelHistoricalData(std::int32_t requestId) {
    Call(Named("CancelHistoricalData", requestId));
}

void ScriptedIbkrTransport::Call(IbkrCall call) {
    // Recorded first, so the responder already finds its own call in Calls and WaitForCall.
    script_->Record(call);
    if (script_->responder) {
        script_->responder(call, *script_);
    }
}

}  // namespace vantora::test
