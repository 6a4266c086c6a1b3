/*
 * Wires the Linux message box and settings file system into the application's dependencies,
 * together with a provider factory that, on each call, builds Alpaca client dependencies carrying
 * the given publish callback and passes them, the sink and a new secret store to
 * MakeShellProviders.
 */
#include "app/shell/Application.h"
#include "app/shell/ShellProvidersFactory.h"
#include "platform/linux/LinuxAlpacaDependencies.h"
#include "platform/linux/LinuxMessageBox.h"
#include "platform/linux/LinuxSecretStore.h"
#include "platform/linux/LinuxSettingsFileSystem.h"

ApplicationDependencies DefaultApplicationDependencies() {
    ApplicationDependencies dependencies;
    dependencies.messageBox = std::make_unique<vantora::platform::linux::LinuxMessageBox>();
    dependencies.settingsFiles = std::make_unique<vantora::platform::linux::LinuxSettingsFileSystem>();
    dependencies.createProviders = [](std::shared_ptr<vantora::diagnostics::Sink> sink,
                                      std::function<void()> published) {
        auto alpaca = vantora::platform::linux::DefaultAlpacaClientDependencies();
        alpaca.published = std::move(published);
        return MakeShellProviders(std::move(sink), std::make_unique<vantora::platform::linux::LinuxSecretStore>(),
                                  std::move(alpaca));
    };
    return dependencies;
}
