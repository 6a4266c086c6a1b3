/*
 * Wraps a CredentialStore so each failed read, save or delete is logged under a component chosen
 * from its target, and builds the failure reasons the forms show. After Quitting, a failed Schwab
 * save also logs that the newest refresh token may be lost.
 */
#include "shell/LoggedCredentialStore.h"

#include "broker/alpaca/AlpacaCredentialStore.h"
#include "broker/schwab/SchwabCredentialStore.h"

using vantora::broker::CredentialReadStatus;
using vantora::broker::StoredCredential;

CredentialReadStatus LoggedCredentialStore::Read(std::string_view target, StoredCredential& credential,
                                                 std::string& error) {
    const CredentialReadStatus status = store_->Read(target, credential, error);
    if (status == CredentialReadStatus::Failed)
        LogFailure(target, "keyring_read_failed", error);
    return status;
}

bool LoggedCredentialStore::Write(std::string_view target, const StoredCredential& credential, std::string& error) {
    const bool written = store_->Write(target, credential, error);
    if (!written) {
        LogFailure(target, "keyring_save_failed", error);
        // This extra entry is written only for the Schwab target once Quitting was called; a
        // failed Alpaca save gets just the failure entry.
        if (quitting_ && target == vantora::broker::SchwabCredentialTarget)
            LogSchwabSaveLostAtQuit();
    }
    return written;
}

void LoggedCredentialStore::Quitting(std::chrono::milliseconds bound) {
    // The flag is set before the inner store is told, so a save that the store cuts off once told
    // already finds it set.
    quitting_ = true;
    store_->Quitting(bound);
}

// The Schwab entries saved while the program runs carry the refresh token Schwab has just issued. A save
// cut off at the quit may still be carried out by the keyring once it answers, so its loss is not certain.
void LoggedCredentialStore::LogSchwabSaveLostAtQuit() const {
    if (!sink_)
        return;
    sink_->Write({vantora::diagnostics::DiagnosticLevel::Error,
                  "schwab",
                  "token_not_saved_at_quit",
                  {},
                  {},
                  "The save of the newest Schwab refresh token was cut off as the program ended and may not have "
                  "been kept; if it was not, the next start asks for a Schwab sign-in again"});
}

bool LoggedCredentialStore::Delete(std::string_view target, std::string& error) {
    const bool deleted = store_->Delete(target, error);
    if (!deleted)
        LogFailure(target, "keyring_delete_failed", error);
    return deleted;
}

void LoggedCredentialStore::LogFailure(std::string_view target, std::string_view stage,
                                       const std::string& error) const {
    if (!sink_)
        return;
    // Example: the Alpaca target logs as "alpaca"; a target matching neither constant logs as
    // "keyring".
    const std::string_view component = target == vantora::broker::AlpacaCredentialTarget   ? "alpaca"
                                       : target == vantora::broker::SchwabCredentialTarget ? "schwab"
                                                                                           : "keyring";
    sink_->Write({vantora::diagnostics::DiagnosticLevel::Error,
                  component,
                  stage,
                  {},
                  {},
                  error.empty() ? std::string_view("no reason given") : std::string_view(error)});
}

std::string KeyringFailureReason(vantora::broker::CredentialStore& store, std::string error) {
    std::string unreachable;
    // Reachability is asked only after a failure; an unreachable keyring replaces the store's
    // error, else the error, possibly empty, is returned unchanged.
    if (!store.Reachable(unreachable)) {
        return "No keyring is reachable: " + unreachable;
    }
    return error;
}

KeyringWrite KeyringWriteResult(vantora::broker::CredentialStore& store, bool done, std::string error) {
    KeyringWrite write;
    write.done = done;
    // A successful write leaves reason empty and does not query the store.
    if (!done) {
        write.reason = KeyringFailureReason(store, std::move(error));
    }
    return write;
}

std::string WithKeyringReason(std::string_view text, std::string_view reason) {
    std::string line(text);
    // Example: "Could not save" with reason "locked" gives "Could not save. locked"; an empty
    // reason gives the text alone.
    if (!reason.empty()) {
        line += ". ";
        line += reason;
    }
    return line;
}
