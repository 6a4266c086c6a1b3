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

// The first unlocked and the first locked item that match.
bool Search(SecretService* service, const SecretSchema* schema, GHashTable* attributes, GCancellable* cancellable,
            std::string& unlockedPath, std::string& lockedPath, GError** error) {
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(service, schema, attributes, cancellable, &unlocked, &locked,
                                                   error)) {
        return false;
    }
    unlockedPath = FirstPath(unlocked);
    lockedPath = FirstPath(locked);
    g_strfreev(unlocked);
    g_strfreev(locked);
    return true;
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

// gnome-keyring shows the items of a collection it read from disk and has not opened yet with
// the generic schema in place of their own, so a search that names the schema misses them; their
// other attributes still match. Such an item is unlocked and then searched for again by the whole
// schema, so an item of another program that happens to share the attributes is never read.
bool UnlockHiddenBySchema(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                          GCancellable* cancellable, std::string& path, bool& stillLocked, GError** error) {
    SecretSchema unnamed = *schema;
    unnamed.flags = static_cast<SecretSchemaFlags>(unnamed.flags | SECRET_SCHEMA_DONT_MATCH_NAME);
    std::string ignored;
    std::string lockedPath;
    if (!Search(service, &unnamed, attributes, cancellable, ignored, lockedPath, error)) {
        return false;
    }
    if (lockedPath.empty()) {
        return true;
    }
    std::string opened;
    if (!Unlock(service, lockedPath, cancellable, opened, error)) {
        return false;
    }
    stillLocked = opened.empty();
    return stillLocked || Search(service, schema, attributes, cancellable, path, ignored, error);
}

}  // namespace

bool LookupUnlocking(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                     GCancellable* cancellable, UnlockingLookupResult& result, GError** error) {
    std::string path;
    std::string lockedPath;
    if (!Search(service, schema, attributes, cancellable, path, lockedPath, error)) {
        return false;
    }
    if (path.empty() && !lockedPath.empty()) {
        if (!Unlock(service, lockedPath, cancellable, path, error)) {
            return false;
        }
        result.stillLocked = path.empty();
    } else if (path.empty() &&
               !UnlockHiddenBySchema(service, schema, attributes, cancellable, path, result.stillLocked, error)) {
        return false;
    }
    if (path.empty()) {
        return true;
    }
    result.value = secret_service_get_secret_for_dbus_path_sync(service, path.c_str(), cancellable, error);
    return *error == nullptr;
}

}  // namespace vantora::platform::linux
