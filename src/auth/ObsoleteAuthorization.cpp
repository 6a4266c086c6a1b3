#include "auth/ObsoleteAuthorization.h"

#include <string>

bool RemoveObsoleteBrokerAuthorization(vantora::broker::CredentialStore& store) {
    bool removed = true;
    for (const std::string_view name : ObsoleteAuthorizationNames) {
        std::string error;
        if (!store.Delete(name, error))
            removed = false;
    }
    return removed;
}
