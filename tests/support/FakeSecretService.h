#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantora::test {

// A Secret Service of the test's own on the session bus (a private one: it takes the service's name).
// It holds nothing (a search finds no item) and answers what a save asks (a plain session, a new item in
// the default collection), or what a read of an item in a locked collection asks, the way the test
// chooses, on a thread of its own.
class FakeSecretService {
public:
    enum class SaveAnswer {
        // The keyring asks the user first: a prompt opens, answered after promptAnswerAfter (never
        // when unset). A dismissed prompt ends unanswered.
        Prompt,
        // The daemon ends during every save: a new one takes the name and the save fails as a lost
        // session does.
        EndDaemon,
        // Every search finds one item, in a locked collection; an unlock opens a prompt answered as
        // Prompt's is, after which the item holds lockedSecret and may be deleted.
        LockedItem,
        // As LockedItem, but while locked the item shows a generic schema in place of the one it was
        // saved with, as gnome-keyring shows the items of a keyring it read from disk and has not
        // opened: a search that names a schema does not find it then.
        LockedItemOfAKeyringReadFromDisk,
        // Every save waits unanswered, as a hung keyring leaves it; it fails when the service ends.
        Hold,
        // Every call waits unanswered, as a stopped keyring daemon leaves them; they fail when the
        // service ends. said is told "held" of each.
        HoldEveryCall,
    };
    // How the user answers a prompt once promptAnswerAfter has passed.
    enum class PromptReply { Continue, Dismiss };
    // How the keyring takes a caller's withdrawal of its prompt: it confirms (the prompt completes as
    // dismissed), only acknowledges the call and never completes the prompt, or never answers the call.
    enum class DismissAnswer { Confirms, AcknowledgesOnly, NeverAnswers };

    // said, when given, is told on the service's thread of each save ("save") and prompt ("prompt",
    // "dismissed") as it comes.
    explicit FakeSecretService(SaveAnswer answer,
                               std::optional<std::chrono::milliseconds> promptAnswerAfter = std::nullopt,
                               PromptReply reply = PromptReply::Continue, std::string lockedSecret = {},
                               std::function<void(const char*)> said = {},
                               DismissAnswer dismiss = DismissAnswer::Confirms);
    ~FakeSecretService();
    FakeSecretService(const FakeSecretService&) = delete;
    FakeSecretService& operator=(const FakeSecretService&) = delete;

    // Whether it owns the Secret Service name.
    bool Serving();
    int Saves();
    int Dismissals();

private:
    void Run();
    bool Connect();
    void HandleCall(GDBusConnection* connection, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);
    void CompletePrompt(GDBusConnection* connection, bool dismissed);

    const SaveAnswer answer_;
    const std::optional<std::chrono::milliseconds> promptAnswerAfter_;
    const PromptReply reply_;
    const DismissAnswer dismiss_;
    const std::string lockedSecret_;
    bool unlocked_ = false;  // the service's thread only
    bool deleted_ = false;   // the service's thread only
    const std::function<void(const char*)> said_;
    std::vector<GDBusMethodInvocation*> held_;  // the service's thread only
    GMainContext* context_;
    GMainLoop* loop_;
    GDBusNodeInfo* node_;
    std::vector<GDBusConnection*> connections_;  // the service's thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool serving_ = false;
    int saves_ = 0;
    int dismissals_ = 0;
    std::thread thread_;
};

}  // namespace vantora::test
