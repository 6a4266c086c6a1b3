#include <string_view>

#include "app/shell/Application.h"
#include "platform/linux/LinuxMessageBox.h"
#include "platform/linux/LinuxSettingsFileSystem.h"

namespace {

constexpr std::string_view AlpacaComponent = "alpaca";
constexpr std::string_view SchwabComponent = "schwab";

// The production providers.
class DefaultShellProviders final : public ShellProviders {
public:
    explicit DefaultShellProviders(std::shared_ptr<vantora::diagnostics::Sink> sink) : sink_(std::move(sink)) {}

    int LoadAlpacaCredentials(bool&) override { return 1; }
    bool SaveAlpacaCredentials(const vantora::broker::AlpacaCredentials&, bool&) override { return false; }
    std::unique_ptr<vantora::broker::MarketDataClient> CreateAlpacaProvider() override { return nullptr; }
    std::unique_ptr<vantora::broker::MarketDataClient> CreateIbkrProvider(
        const vantora::broker::IbkrConnectionSettings&) override {
        return nullptr;
    }
    void LogAlpacaError(std::string_view stage, std::string_view symbol, std::string_view message) override {
        Log(AlpacaComponent, stage, symbol, message);
    }
    void LogSchwabError(std::string_view stage, std::string_view symbol, std::string_view message) override {
        Log(SchwabComponent, stage, symbol, message);
    }

private:
    void Log(std::string_view component, std::string_view stage, std::string_view symbol, std::string_view message) {
        if (sink_) {
            sink_->Write({vantora::diagnostics::DiagnosticLevel::Error, component, stage, {}, symbol, message});
        }
    }
    std::shared_ptr<vantora::diagnostics::Sink> sink_;
};

}  // namespace

ApplicationDependencies DefaultApplicationDependencies() {
    ApplicationDependencies dependencies;
    dependencies.messageBox = std::make_unique<vantora::platform::linux::LinuxMessageBox>();
    dependencies.settingsFiles = std::make_unique<vantora::platform::linux::LinuxSettingsFileSystem>();
    dependencies.createProviders = [](std::shared_ptr<vantora::diagnostics::Sink> sink) {
        return std::make_unique<DefaultShellProviders>(std::move(sink));
    };
    return dependencies;
}
