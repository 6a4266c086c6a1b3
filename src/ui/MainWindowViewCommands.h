#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/WorkspaceRecords.h"
#include "broker/SensitiveString.h"
#include "broker/ibkr/IbkrConnectionSettings.h"

namespace vantora::broker {
struct AlpacaCredentials;
class SchwabCredentials;
}  // namespace vantora::broker

// Builds the Schwab credentials record from the form's app key and secret and the built-in
// callback URL; set by the shell once Schwab is available (the form then hands them on).
using SchwabCredentialsFactory = std::function<std::shared_ptr<const vantora::broker::SchwabCredentials>(
    vantora::broker::sensitive::SensitiveString appKey, vantora::broker::sensitive::SensitiveString appSecret,
    std::string_view callbackUrl)>;

// The Schwab sign-in as the view shows it.
enum class SchwabSignInState : std::int32_t {
    Idle = 0,
    SigningIn = 1,
    Completing = 2,
    SignedIn = 3,
    SigningOut = 4,
    SignInFailed = 5,
    SignOutFailed = 6,
};

struct AlpacaAction {
    enum : std::int32_t { Save = 0, Test = 1 };
    std::int32_t action = Save;
    // The credentials record wipes itself when the last holder lets go; a test carries none.
    std::shared_ptr<const vantora::broker::AlpacaCredentials> credentials;
};

struct SchwabAction {
    enum : std::int32_t { SignIn = 0, CancelSignIn = 1, Retry = 2, SignOut = 3 };
    std::int32_t action = SignIn;
    bool useSavedConfiguration = false;
    std::shared_ptr<const vantora::broker::SchwabCredentials> credentials;  // empty: none
};

// What one frame asks the shell to do; the view itself never calls a provider, speech or a file.
struct UiCommands {
    std::optional<bool> alwaysOnTop;
    std::optional<bool> logging;
    BrokerProvider provider = BrokerProvider::Alpaca;
    bool providerSwitch = false;
    WindowBounds geometry;
    bool applyGeometry = false;
    std::optional<std::vector<std::string>> symbols;  // the whole watchlist, in order, to subscribe to
    std::optional<AlpacaAction> alpaca;
    std::optional<vantora::broker::IbkrConnectionSettings> ibkr;
    std::optional<SchwabAction> schwab;
    bool settingsChanged = false;
};
