#include "shell/SchwabShellDoor.h"

#include <chrono>
#include <string_view>

#include "broker/schwab/SchwabAuthorizationCoordinator.h"
#include "broker/schwab/SchwabCredentialStore.h"
#include "shell/LoggedCredentialStore.h"
#include "shell/ProviderConstruction.h"
#include "shell/SchwabProviderConfiguration.h"
#include "shell/SchwabSignOutGate.h"
#include "ui/SchwabCallbackUrl.h"

namespace {

using namespace vantora::broker;

// A save's result when a sign-out asked for after it came first; the shell does not show it.
constexpr const char* SignOutCameFirst = "A sign-out asked for after this save came first";

class StoreBackedSchwabDoor final : public SchwabShellDoor {
public:
    StoreBackedSchwabDoor(std::shared_ptr<vantora::diagnostics::Sink> sink, std::shared_ptr<CredentialStore> store,
                          SchwabSignInDependencies dependencies, SchwabMarketDataClientDependencies client)
        : sink_(std::move(sink)),
          store_(std::move(store)),
          dependencies_(std::move(dependencies)),
          client_(std::move(client)),
          persistence_(std::make_shared<LinuxSchwabCredentialPersistence>(store_)),
          transport_(dependencies_.http, dependencies_.origin),
          coordinator_(&transport_, persistence_.get(), dependencies_.stateGenerator.get(), sink_) {
        // The door outlives every client it builds, so a client stopped while its rotated refresh token
        // is being written leaves the write to finish here; the door's destruction waits for it.
        if (!client_.credentialSaver) {
            client_.credentialSaver = std::make_shared<SchwabCredentialSaver>();
        }
    }

    SchwabConfigurationRead LoadConfiguration() override {
        SchwabConfigurationRead read;
        if (dependencies_.signOutRecord && dependencies_.signOutRecord->Pending()) {
            // The user asked to delete what is saved; it must not go live again first.
            const KeyringWrite deleted = DeleteCredentials();
            if (!deleted.done) {
                read.reason = deleted.reason;
                read.status = SchwabCredentialsUnreadable;
                read.signOutUnfinished = true;
                return read;
            }
            LogInfo("sign_out_finished", {}, "the sign-out asked for before was finished");
            read.status = SchwabCredentialsNotSaved;
            return read;
        }
        std::string error;
        read.status = ::LoadSchwabConfiguration(*store_, read.credentials, error);
        if (read.status == SchwabCredentialsUnreadable) {
            read.reason = KeyringFailureReason(*store_, std::move(error));
        }
        return read;
    }

    std::unique_ptr<MarketDataClient> CreateProvider(SchwabCredentials credentials, SchwabTokenSet tokens) override {
        // Its rotated tokens are saved until the next sign-out or configuration save, which they must never
        // outlive. A client made after a configuration save was counted saves normally.
        std::shared_ptr<SchwabCredentialPersistence> saves =
            dependencies_.tokenSaves ? dependencies_.tokenSaves : persistence_;
        return BuildSchwabProvider(std::move(credentials), std::move(tokens), CurrentUnixSeconds(),
                                   SaveUntilReplaced(gate_, std::move(saves), gate_->ChangesCounted()), sink_, client_);
    }

    KeyringWrite SaveConfiguration(const SchwabCredentials& credentials, std::uint64_t signOuts) override {
        if (SignOutsAsked() != signOuts)
            return {false, SignOutCameFirst};
        // A stopped client's rotated token, with the key and secret this replaces, must never land after it:
        // the clients made before save nothing from here on, and the saves already let through end first.
        gate_->CountConfigurationSave();
        gate_->WaitForSaves();
        const auto& record = dependencies_.signOutRecord;
        if (record && record->Pending()) {
            // The recorded sign-out is finished and its record gone before anything new is saved: a record
            // left behind would delete this save at the next start.
            std::string error;
            if (!DeleteSchwabCredentials(*store_, error))  // the saves let through have ended above
                return KeyringWriteResult(*store_, false, std::move(error));
            if (!ClearSignOutRecordAsOf(signOuts))
                return {false, SignOutCameFirst};
            if (record->Pending())
                return {false, "The record of an earlier sign-out could not be removed (" + record->Location() + ")"};
            LogInfo("sign_out_finished", {}, "the sign-out asked for before was finished before a new save");
        }
        // A sign-out asked for from here on deletes what this saves: its deletion is queued behind it.
        std::string error;
        const bool saved = SaveSchwabCredentials(*store_, credentials, error);
        return KeyringWriteResult(*store_, saved, std::move(error));
    }

    KeyringWrite DeleteCredentials() override {
        std::string error;
        const bool deleted = DeleteSaved(error);
        if (deleted)
            ClearSignOutRecord();
        return KeyringWriteResult(*store_, deleted, std::move(error));
    }

    bool RecordSignOut() override {
        return gate_->CountSignOut(
            [this] { return !dependencies_.signOutRecord || dependencies_.signOutRecord->Record(); });
    }

    std::uint64_t SignOutsAsked() override { return gate_->SignOutsAsked(); }

    SchwabAuthorizationCoordinator& Coordinator() override { return coordinator_; }

    BrowserLaunchResult OpenInBrowser(std::string_view url, std::uint64_t& launch, std::string& failure) override {
        return ::OpenInBrowser(url, dependencies_.browser.get(), launch, failure);
    }

    bool TakeLaunchOutcome(BrowserLaunchOutcome& outcome) override {
        return dependencies_.browser && dependencies_.browser->TakeOutcome(outcome);
    }

    std::int64_t CurrentUnixSeconds() override {
        if (dependencies_.unixSeconds)
            return dependencies_.unixSeconds();
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    void LogInfo(std::string_view stage, std::string_view symbol, std::string_view message) override {
        if (sink_)
            sink_->Write({vantora::diagnostics::DiagnosticLevel::Info, "schwab", stage, {}, symbol, message});
    }

    void LogError(std::string_view stage, std::string_view symbol, std::string_view message) override {
        LogSchwabError(sink_.get(), stage, symbol, message);
    }

    void FinishSaves() override { client_.credentialSaver->Finish(); }

private:
    // A client's token save let through before the sign-out ends first; none starts after it.
    bool DeleteSaved(std::string& error) {
        gate_->WaitForSaves();
        return DeleteSchwabCredentials(*store_, error);
    }
    // A record left behind is finished again at the next start; a save refuses to go ahead of it.
    void ClearSignOutRecord() {
        if (dependencies_.signOutRecord && !dependencies_.signOutRecord->Clear())
            LogError("sign_out_record", {}, "the record of a finished sign-out could not be removed");
    }
    // As ClearSignOutRecord, unless a sign-out was asked for after the first signOuts: its record stays
    // (false). Under the lock RecordSignOut takes, so that record is never removed in passing.
    bool ClearSignOutRecordAsOf(std::uint64_t signOuts) {
        return gate_->ClearAsOf(signOuts, [this] { ClearSignOutRecord(); });
    }

    std::shared_ptr<vantora::diagnostics::Sink> sink_;
    std::shared_ptr<CredentialStore> store_;
    SchwabSignInDependencies dependencies_;
    SchwabMarketDataClientDependencies client_;
    std::shared_ptr<LinuxSchwabCredentialPersistence> persistence_;
    SchwabAuthorizationHttpTransport transport_;
    // Shared with the clients' savers, which may outlive the door's other members.
    const std::shared_ptr<SchwabSignOutGate> gate_ = std::make_shared<SchwabSignOutGate>();
    SchwabAuthorizationCoordinator coordinator_;  // last: it is destroyed, and its exchange joined, first
};

}  // namespace

std::shared_ptr<SchwabShellDoor> MakeSchwabShellDoor(std::shared_ptr<vantora::diagnostics::Sink> sink,
                                                     std::shared_ptr<CredentialStore> store,
                                                     SchwabSignInDependencies signIn,
                                                     SchwabMarketDataClientDependencies client) {
    return std::make_shared<StoreBackedSchwabDoor>(std::move(sink), std::move(store), std::move(signIn),
                                                   std::move(client));
}
