#pragma once
// The sign-in's collaborators as the shell tests drive them: the browser return channel and the browser.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/BrowserLaunch.h"
#include "auth/Handoff.h"

// The browser return channel: a test hands returns in and can make it fail.
class FakeHandoff final : public BrowserAuthorizationHandoff {
public:
    HandoffStartResult startResult = HandoffStartResult::Running;
    int starts = 0;
    bool failed = false;
    std::deque<AuthorizationCallback> queue;

    HandoffStartResult Start() override {
        ++starts;
        return startResult;
    }
    void Stop() override { queue.clear(); }
    bool TakeCallback(AuthorizationCallback& callback) override {
        if (queue.empty())
            return false;
        callback = std::move(queue.front());
        queue.pop_front();
        return true;
    }
    bool HandoffServerFailed() const override { return failed; }
    void Deliver(std::string query) {
        AuthorizationCallback callback;
        callback.query.assign(query);
        queue.push_back(std::move(callback));
    }
};

// Records the pages it was asked to open. Each launch opens at once, or, with opensAtOnce false, only
// as the outcome a test puts in outcomes says.
class RecordingBrowser final : public BrowserLauncher {
public:
    explicit RecordingBrowser(bool opensAtOnce = true) : opensAtOnce(opensAtOnce) {}

    bool opensAtOnce;
    std::vector<std::string> opened;
    std::deque<BrowserLaunchOutcome> outcomes;

    std::uint64_t Launch(std::string_view url, std::string&) override {
        opened.emplace_back(url);
        if (opensAtOnce)
            outcomes.push_back({.launch = opened.size(), .opened = true, .reason = {}});
        return opened.size();
    }
    bool TakeOutcome(BrowserLaunchOutcome& outcome) override {
        if (outcomes.empty())
            return false;
        outcome = std::move(outcomes.front());
        outcomes.pop_front();
        return true;
    }
};
