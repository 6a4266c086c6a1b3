#pragma once

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/linux/keyring/KeyringCallDeadline.h"

namespace vantora::platform::linux {

// One connection to the Secret Service, with the unique bus name of the daemon that holds its session.
// A session ends with its daemon: a daemon started later refuses it, and calls the connection still
// addresses to the old daemon find nobody.
class SecretServiceConnection {
public:
    static std::shared_ptr<SecretServiceConnection> Open(GCancellable* cancellable, GError** error);
    SecretServiceConnection(SecretService* service, std::string owner);
    ~SecretServiceConnection();
    SecretServiceConnection(const SecretServiceConnection&) = delete;
    SecretServiceConnection& operator=(const SecretServiceConnection&) = delete;

    SecretService* Service() const { return service_; }
    // Whether another daemon, or none, serves the Secret Service now.
    bool Outlived(GCancellable* cancellable) const;

private:
    SecretService* service_;
    std::string owner_;
};

// The store's connection, shared by its calls and replaced once the daemon behind it has gone.
class ReconnectingSecretService {
public:
    // True when the call succeeded; otherwise error is set.
    using Call = std::function<bool(SecretService* service, GError** error)>;

    // Runs call on the current connection. When it fails because the daemon behind that connection
    // has gone, connects afresh and runs it once more; error then tells the second failure.
    bool Run(KeyringCallDeadline& deadline, const Call& call, GError** error);

private:
    std::shared_ptr<SecretServiceConnection> Current(GCancellable* cancellable, GError** error);
    void Forget(const std::shared_ptr<SecretServiceConnection>& connection);

    std::mutex mutex_;
    std::shared_ptr<SecretServiceConnection> connection_;
};

}  // namespace vantora::platform::linux
