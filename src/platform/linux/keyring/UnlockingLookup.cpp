// The path-level calls of libsecret: its plain lookup takes an unlock prompt the user dismissed for
// "nothing saved".
#define SECRET_API_SUBJECT_TO_CHANGE
#include "platform/linux/keyring/UnlockingLookup.h"

#include <string>

namespace vantora::platform::linux {
namespace {

std::string FirstPath(gchar** paths) {
    return paths != nullptr && paths[0] != nullptr ? std::string(paths[0]) : std::string();
}

// The path of the item, once unlocked; empty when it stayed locked.
bool Unlock(SecretService* service, const std::string& item, GCancellable* cancellable, std::string& unlocked,
            GError** error) {
    const gchar* paths[] = {item.c_str(), nullptr};
    gchar** opened = nullptr;
    secret_service_unlock_dbus_paths_sync(service, paths, cancellable, &opened, error);
    unlocked = FirstPath(opened);
    g_strfreev(opened);
    return *error == nullptr;
}

}  // namespace

bool LookupUnlocking(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                     GCancellable* cancellable, UnlockingLookupResult& result, GError** error) {
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service, schema, attributes, cancellable, &unlocked, &locked,
                                                   error)) {
        return false;
    }
    std::string path = FirstPath(unlocked);
    const std::string lockedPath = FirstPath(locked);
    g_strfreev(unlocked);
    g_strfreev(locked);
    if (path.empty() && !lockedPath.empty()) {
        if (!Unlock(service, lockedPath, cancellable, path, error)) {
            return false;
        }
        result.stillLocked = path.empty();
    }
    if (path.empty()) {
        return true;
    }
    result.value = secret_service_get_secret_for_dbus_path_sync(service, path.c_str(), cancellable, error);
    return *error == nullptr;
}

}  // namespace vantora::platform::linux
