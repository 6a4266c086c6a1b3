/*
 * Builds the dependencies the shipped program runs with: the Linux message box and settings files,
 * provider clients backed by the Linux keyring, and the removal of what earlier releases left in
 * the keyring.
 */
#include "auth/ObsoleteAuthorization.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "platform/linux/system/LinuxSettingsFileSystem.h"
#include "platform/linux/window/LinuxMessageBox.h"
#include "shell/Application.h"
#include "shell/LinuxAlpacaDependencies.h"
#include "shell/LinuxSchwabDependencies.h"
#include "shell/LinuxSchwabSignIn.h"
#include "shell/ShellProvidersFactory.h"

// Fields left unset keep their defaults: no test hooks, the user's runtime folder for instance
// locks, SDL's audio output and the Kokoro files beside the executable.
ApplicationDependencies DefaultApplicationDependencies() {
    ApplicationDependencies dependencies;
    dependencies.messageBox = std::make_unique<vantora::platform::linux::LinuxMessageBox>();
    dependencies.settingsFiles = std::make_unique<vantora::platform::linux::LinuxSettingsFileSystem>();
    // Each call makes its own secret store for the providers; published is passed on so that every
    // snapshot a client publishes wakes the main loop.
    dependencies.createProviders = [](std::shared_ptr<vantora::diagnostics::Sink> sink,
                                      std::function<void()> published) {
        return MakeShellProviders(std::move(sink), std::make_shared<vantora::platform::linux::LinuxSecretStore>(),
                                  vantora::platform::linux::DefaultAlpacaClientDependencies(),
                                  vantora::platform::linux::DefaultSchwabClientDependencies(),
                                  vantora::platform::linux::DefaultSchwabSignInDependencies(), std::move(published));
    };
    dependencies.removeObsoleteAuthorization = [](std::string& note) {
        // The four deletions together take no longer than one call: a hung keyring holds the start one bound.
        vantora::platform::linux::LinuxSecretStore store(
            vantora::platform::linux::LinuxSecretStore::Dependencies{.oneBound = true});
        // The store lives only for this call.
        return RemoveObsoleteBrokerAuthorization(store, note);
    };
    return dependencies;
}
