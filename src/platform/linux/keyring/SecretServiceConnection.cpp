/*
 * Opens and holds connections to the Secret Service, and reruns a failed call once on a fresh
 * connection when the daemon behind the old one has been replaced or has gone. Each connection
 * records the unique bus name that owned the service right after its session opened, and Outlived
 * compares that name with the owner now. ReconnectingSecretService keeps one shared connection
 * under a mutex. Run takes it through Current, and when a failure is explained by Outlived, Forget
 * drops it so that the next Current opens another.
 */
#include "platform/linux/keyring/SecretServiceConnection.h"

#include <utility>

#include "platform/linux/keyring/PromptAwareSecretService.h"
#include "platform/linux/keyring/SessionBusNames.h"

namespace vantora::platform::linux {
namespace {

std::optional<std::string> SecretServiceOwner(SecretService* service, GCancellable* cancellable) {
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    return NameOwner(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), cancellable);
}

}  // namespace

std::shared_ptr<SecretServiceConnection> SecretServiceConnection::Open(GCancellable* cancellable, GError** error) {
    SecretService* service = OpenPromptAwareSecretService(cancellable, error);
    if (service == nullptr) {
        return nullptr;
    }
    // Asked after the session is open, so the name is that of the daemon holding it.
    std::string owner = SecretServiceOwner(service, cancellable).value_or(std::string());
    // When the owner query went unanswered, owner stays empty, so Outlived later reads any named
    // owner as a different daemon.
    return std::make_shared<SecretServiceConnection>(service, std::move(owner));
}

SecretServiceConnection::SecretServiceConnection(SecretService* service, std::string owner)
    : service_(service), owner_(std::move(owner)) {}

SecretServiceConnection::~SecretServiceConnection() {
    g_object_unref(service_);
}

bool SecretServiceConnection::Outlived(GCancellable* cancellable) const {
    const std::optional<std::string> owner = SecretServiceOwner(service_, cancellable);
    // A query the bus did not answer never counts as outlived, so it never causes a reconnect. An
    // empty answer (no owner now) differs from a recorded unique name and counts as gone.
    return owner.has_value() && *owner != owner_;
}

bool ReconnectingSecretService::Run(KeyringCallDeadline& deadline, const Call& call, GError** error) {
    std::shared_ptr<SecretServiceConnection> connection = Current(deadline.Cancellable(), error);
    if (connection == nullptr) {
        return false;
    }
    if (call(connection->Service(), error)) {
        return true;
    }
    // Only a failure that a changed owner explains is retried, and only while the deadline allows;
    // any other failure keeps its first error.
    if (deadline.Expired() || !connection->Outlived(deadline.Cancellable())) {
        return false;
    }
    // Forget drops this connection only if it is still the shared one, so a connection another
    // call already opened stays. The first error is cleared so the retry can set its own.
    Forget(connection);
    g_clear_error(error);
    connection = Current(deadline.Cancellable(), error);
    return connection != nullptr && call(connection->Service(), error);
}

std::shared_ptr<SecretServiceConnection> ReconnectingSecretService::Current(GCancellable* cancellable, GError** error) {
    {
        std::lock_guard lock(mutex_);
        if (connection_ != nullptr) {
            return connection_;
        }
    }
    // Opened outside the lock: no call waits behind another call's connecting.
    std::shared_ptr<SecretServiceConnection> opened = SecretServiceConnection::Open(cancellable, error);
    if (opened == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    // Another call may have connected in the meantime. Its connection wins, and the one opened
    // here is released when opened goes out of scope.
    if (connection_ == nullptr) {
        connection_ = std::move(opened);
    }
    return connection_;
}

void ReconnectingSecretService::Forget(const std::shared_ptr<SecretServiceConnection>& connection) {
    std::lock_guard lock(mutex_);
    if (connection_ == connection) {
        connection_.reset();
    }
}

}  // namespace vantora::platform::linux
