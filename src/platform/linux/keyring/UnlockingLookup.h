#pragma once

#include <libsecret/secret.h>

namespace vantora::platform::linux {

// What one lookup found.
struct UnlockingLookupResult {
    SecretValue* value = nullptr;  // the caller's to release; none when nothing matched
    bool stillLocked = false;      // an item matched, but its collection stayed locked
};

// The secret of the first item that matches attributes and the schema. An item in a locked collection
// is unlocked first: the keyring may ask the user for the collection's password, and the prompt runs
// under the call's own bound. A locked item that matches the attributes but shows no schema (a keyring
// read from disk and not opened yet) is unlocked too, and read only if it then shows the schema. A
// dismissed prompt leaves the item locked, which is not the same as nothing saved.
// False with error set when a call failed.
bool LookupUnlocking(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                     GCancellable* cancellable, UnlockingLookupResult& result, GError** error);

}  // namespace vantora::platform::linux
