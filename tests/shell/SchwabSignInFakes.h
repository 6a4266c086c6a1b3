#pragma once
// The sign-in's collaborators as the shell tests drive them: the browser return channel, the OAuth
// state and the browser.

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/BrowserLaunch.h"
#include "auth/Handoff.h"
#include "broker/schwab/SchwabOAuthState.h"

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

// Always the same OAuth state, so a test can write the return that matches it.
class FixedState final : public vantora::broker::ISchwabOAuthStateGenerator {
public:
    bool GenerateState(vantora::broker::sensitive::SensitiveString& state) override {
        state.assign(std::string(43, 'S'));
        return true;
    }
};

// Records the pages it was asked to open.
class RecordingBrowser final : public BrowserLauncher {
public:
    bool Launch(std::string_view url, std::string&) override {
        opened.emplace_back(url);
        return true;
    }
    void CollectFinishedLaunches() override {}
    std::vector<std::string> opened;
};
