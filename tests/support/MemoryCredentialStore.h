#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "broker/CredentialStore.h"

namespace vantora::test {

// A credential store in memory, for tests that must not touch the user's keyring. A failure can be
// scripted for every call.
class MemoryCredentialStore final : public broker::CredentialStore {
public:
    broker::CredentialReadStatus Read(std::string_view target, broker::StoredCredential& credential,
                                      std::string& error) override {
        std::lock_guard lock(mutex_);
        if (!failure.empty()) {
            error = failure;
            return broker::CredentialReadStatus::Failed;
        }
        const auto found = entries_.find(std::string(target));
        if (found == entries_.end()) {
            return broker::CredentialReadStatus::NotFound;
        }
        credential.userName = found->second.userName;
        credential.comment = found->second.comment;
        credential.secret = found->second.secret;
        return broker::CredentialReadStatus::Found;
    }

    bool Write(std::string_view target, const broker::StoredCredential& credential, std::string& error) override {
        std::lock_guard lock(mutex_);
        if (!failure.empty()) {
            error = failure;
            return false;
        }
        auto& entry = entries_[std::string(target)];
        entry.userName = credential.userName;
        entry.comment = credential.comment;
        entry.secret = credential.secret;
        return true;
    }

    bool Delete(std::string_view target, std::string& error) override {
        std::lock_guard lock(mutex_);
        if (!failure.empty()) {
            error = failure;
            return false;
        }
        entries_.erase(std::string(target));
        return true;
    }

    // Puts an entry in place as another program (or an older release) might have left it.
    void Put(std::string_view target, std::string_view userName, std::string_view comment, std::string_view secret) {
        std::lock_guard lock(mutex_);
        auto& entry = entries_[std::string(target)];
        entry.userName.assign(userName);
        entry.comment.assign(comment);
        entry.secret.assign(secret);
    }

    bool Holds(std::string_view target) const {
        std::lock_guard lock(mutex_);
        return entries_.count(std::string(target)) != 0;
    }

    std::string failure;  // when set, every call fails with this text

private:
    mutable std::mutex mutex_;
    std::map<std::string, broker::StoredCredential> entries_;
};

}  // namespace vantora::test
