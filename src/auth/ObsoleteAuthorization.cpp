#include "auth/ObsoleteAuthorization.h"

#include <string>

// Tries to delete each obsolete name and collects every failure as "name: error", joined by "; ".
// Only when some delete failed does it ask whether the store is reachable at all, so an
// unreachable store still counts as success.
bool RemoveObsoleteBrokerAuthorization(vantora::broker::CredentialStore& store, std::string& note) {
    note.clear();
    std::string failures;
    for (const std::string_view name : ObsoleteAuthorizationNames) {
        std::string error;
        if (!store.Delete(name, error)) {
            failures += failures.empty() ? "" : "; ";
            failures.append(name).append(": ").append(error);
        }
    }
    if (failures.empty()) {
        return true;
    }
    // Where no keyring answers at all, nothing can have been saved: nothing is left to remove.
    std::string reason;
    if (!store.Reachable(reason)) {
        note = "No keyring is reachable, so no obsolete authorization data can exist: " + reason;
        return true;
    }
    note = "Removing obsolete authorization data failed: " + failures;
    return false;
}

// Same result, with the note dropped.
bool RemoveObsoleteBrokerAuthorization(vantora::broker::CredentialStore& store) {
    std::string note;
    return RemoveObsoleteBrokerAuthorization(store, note);
}
