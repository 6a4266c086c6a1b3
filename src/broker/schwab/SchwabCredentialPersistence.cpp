/*
 * Saves through the store held in store_, giving false when there is none and dropping the store's
 * error text.
 */
#include "broker/schwab/SchwabCredentialPersistence.h"

#include <string>

#include "broker/schwab/SchwabCredentialStore.h"

namespace vantora::broker {

bool SchwabCredentialPersistence::Save(const SchwabCredentials& credentials) {
    std::string error;
    return store_ && SaveSchwabCredentials(*store_, credentials, error);
}

}  // namespace vantora::broker
