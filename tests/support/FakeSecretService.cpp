#include "support/FakeSecretService.h"

#include "auth/ObsoleteAuthorization.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vantora::test {
namespace {

// Fixed object paths: one session, one prompt and one locked item exist, so every Prompt call and
// Completed signal shares PromptPath.
constexpr const char* ServiceName = "org.freedesktop.secrets";
constexpr const char* ServicePath = "/org/freedesktop/secrets";
constexpr const char* DefaultCollectionPath = "/org/freedesktop/secrets/aliases/default";
constexpr const char* PromptPath = "/org/freedesktop/secrets/prompt/p1";
constexpr const char* PromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* LockedItemPath = "/org/freedesktop/secrets/collection/vault/i1";
constexpr const char* SessionPath = "/org/freedesktop/secrets/session/s1";

// Connect registers interfaces by index (0 service, 1 collection, 2 item, 3 prompt), so reordering
// these interfaces changes which object serves which methods.
constexpr const char* Interfaces = R"(<node>
  <interface name='org.freedesktop.Secret.Service'>
    <method name='OpenSession'>
      <arg type='s' direction='in'/><arg type='v' direction='in'/>
      <arg type='v' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='SearchItems'>
      <arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/><arg type='ao' direction='out'/>
    </method>
    <method name='Unlock'>
      <arg type='ao' direction='in'/><arg type='ao' direction='out'/><arg type='o' direction='out'/>
    </method>
    <method name='GetSecrets'>
      <arg type='ao' direction='in'/><arg type='o' direction='in'/><arg type='a{o(oayays)}' direction='out'/>
    </method>
  </interface>
  <interface name='org.freedesktop.Secret.Collection'>
    <method name='CreateItem'>
      <arg type='a{sv}' direction='in'/><arg type='(oayays)' direction='in'/><arg type='b' direction='in'/>
      <arg type='o' direction='out'/><arg type='o' direction='out'/>
    </method>
  </interface>
  <interface name='org.freedesktop.Secret.Item'>
    <method name='Delete'><arg type='o' direction='out'/></method>
  </interface>
  <interface name='org.freedesktop.Secret.Prompt'>
    <method name='Prompt'><arg type='s' direction='in'/></method>
    <method name='Dismiss'/>
    <signal name='Completed'><arg type='b'/><arg type='v'/></signal>
  </interface>
</node>)";

// Both locked-item answers share search, unlock and prompt-result behaviour; they differ only in
// how schema-named searches are answered before an unlock.
bool ServesALockedItem(FakeSecretService::SaveAnswer answer) {
    return answer == FakeSecretService::SaveAnswer::LockedItem ||
           answer == FakeSecretService::SaveAnswer::LockedItemOfAKeyringReadFromDisk;
}

// The first argument is the a{ss} attribute dictionary; "&s" borrows the string, so only the child
// value needs unreferencing.
bool NamesASchema(GVariant* parameters) {
    GVariant* attributes = g_variant_get_child_value(parameters, 0);
    const gchar* schema = nullptr;
    const bool named = g_variant_lookup(attributes, "xdg:schema", "&s", &schema) != FALSE;
    g_variant_unref(attributes);
    return named;
}

// The scripted item stands for the credentials a test reads; the start's removal of the names earlier
// releases used finds nothing, as on a keyring that never held them.
bool NamesAnObsoleteEntry(GVariant* parameters) {
    // When there is no target attribute the lookup fails and the short-circuit keeps a null
    // pointer out of the string_view.
    GVariant* attributes = g_variant_get_child_value(parameters, 0);
    const gchar* target = nullptr;
    const bool obsolete = g_variant_lookup(attributes, "target", "&s", &target) != FALSE &&
                          std::find(ObsoleteAuthorizationNames.begin(), ObsoleteAuthorizationNames.end(),
                                    std::string_view(target)) != ObsoleteAuthorizationNames.end();
    g_variant_unref(attributes);
    return obsolete;
}

// Heap-allocated for each delayed prompt answer and freed by the timeout source's destroy callback
// once the source is removed.
struct PendingAnswer {
    FakeSecretService* service;
    GDBusConnection* connection;
};

}  // namespace

FakeSecretService::FakeSecretService(SaveAnswer answer, std::optional<std::chrono::milliseconds> promptAnswerAfter,
                                     PromptReply reply, std::string lockedSecret, std::function<void(const char*)> said,
                                     DismissAnswer dismiss)
    : answer_(answer),
      promptAnswerAfter_(promptAnswerAfter),
      reply_(reply),
      dismiss_(dismiss),
      lockedSecret_(std::move(lockedSecret)),
      said_(std::move(said)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      node_(g_dbus_node_info_new_for_xml(Interfaces, nullptr)) {
    // The thread starts only after every member above is initialised, since Run reads them at
    // once.
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    // Waiting for started_ means Serving() already reports whether the name was taken when the
    // constructor returns.
    changed_.wait(lock, [this] { return started_; });
}

FakeSecretService::~FakeSecretService() {
    // Quit from inside the loop, so a quit can never come before the loop runs.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // Run closes the connections after the loop stops, so the node info their registrations point
    // to is released only after the join.
    thread_.join();
    g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// serving_ is written on the service thread, also again by a reconnecting CreateItem, so it is
// read under the mutex.
bool FakeSecretService::Serving() {
    std::lock_guard lock(mutex_);
    return serving_;
}

int FakeSecretService::Saves() {
    std::lock_guard lock(mutex_);
    return saves_;
}

int FakeSecretService::Dismissals() {
    std::lock_guard lock(mutex_);
    return dismissals_;
}

void FakeSecretService::Run() {
    // Pushing the context before Connect makes the connection and its registered objects dispatch
    // on this thread's loop.
    g_main_context_push_thread_default(context_);
    const bool serving = Connect();
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        serving_ = serving;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    // Calls held without an answer get a NoReply error, so a client still waiting is not left
    // hanging when the loop ends.
    for (GDBusMethodInvocation* invocation : held_) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NoReply", "Service ended");
    }
    // This includes the extra connections made by CreateItem, which stay open and registered until
    // the loop ends.
    for (GDBusConnection* connection : connections_) {
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context_);
}

// A connection of its own that takes the service's name (from an earlier one too) and serves its
// objects on this thread.
bool FakeSecretService::Connect() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // A private connection rather than the shared bus connection, so closing it here affects no
    // other user of the bus; the message-bus flag makes it register with the bus daemon.
    GDBusConnection* connection =
        address == nullptr ? nullptr
                           : g_dbus_connection_new_for_address_sync(
                                 address,
                                 static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                 nullptr, nullptr, nullptr);
    g_free(address);
    if (connection == nullptr) {
        return false;
    }
    // Recorded before registration, so it is closed in Run even when a registration below fails.
    connections_.push_back(connection);
    // One static vtable serves every instance; the instance arrives as the user data passed at
    // registration.
    static const GDBusInterfaceVTable vtable = [] {
        GDBusInterfaceVTable methods{};
        methods.method_call = [](GDBusConnection* on, const gchar*, const gchar*, const gchar*, const gchar* method,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            static_cast<FakeSecretService*>(self)->HandleCall(on, method, parameters, invocation);
        };
        return methods;
    }();
    for (const auto& [path, info] :
         {std::pair{ServicePath, node_->interfaces[0]}, std::pair{DefaultCollectionPath, node_->interfaces[1]},
          std::pair{LockedItemPath, node_->interfaces[2]}, std::pair{PromptPath, node_->interfaces[3]}}) {
        // A registration id of 0 means failure, and the name is then not requested.
        if (g_dbus_connection_register_object(connection, path, info, &vtable, this, nullptr, nullptr) == 0) {
            return false;
        }
    }
    // Per the D-Bus specification, 1 allows replacement and 2 replaces an existing owner, so a
    // later connection can take the name from this one.
    constexpr guint32 AllowReplacementReplaceExisting = 1 | 2;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", ServiceName, AllowReplacementReplaceExisting),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 result = 0;
    if (reply != nullptr) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    }
    // Only reply 1, primary owner, counts as serving; a queued, existing or already-owned answer,
    // or a failed call, gives false.
    return result == 1;
}

void FakeSecretService::HandleCall(GDBusConnection* connection, const gchar* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation) {
    const std::string_view name(method);
    // In this mode every method, OpenSession included, is held and never answered.
    if (answer_ == SaveAnswer::HoldEveryCall) {
        if (said_) {
            said_("held");
        }
        held_.push_back(invocation);
        return;
    }
    if (name == "OpenSession") {
        const gchar* algorithm = nullptr;
        GVariant* input = nullptr;
        // "&s" borrows the algorithm, but the "v" value is a new reference and is released at
        // once.
        g_variant_get(parameters, "(&sv)", &algorithm, &input);
        g_variant_unref(input);
        if (std::string_view(algorithm) != "plain") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                       "Only plain sessions");
            return;
        }
        // A plain session has no negotiation output, so an empty string variant is returned with
        // the session path.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(vo)", g_variant_new_string(""), SessionPath));
    } else if (name == "CreateItem") {
        {
            std::lock_guard lock(mutex_);
            ++saves_;
        }
        if (said_) {
            said_("save");
        }
        if (answer_ == SaveAnswer::Hold) {
            held_.push_back(invocation);
            return;
        }
        if (answer_ == SaveAnswer::Prompt) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", PromptPath));
            return;
        }
        // The default answer takes the name on a fresh connection, as if the service restarted,
        // then tells the caller its session no longer exists.
        const bool serving = Connect();
        {
            std::lock_guard lock(mutex_);
            serving_ = serving;
        }
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.NoSession",
                                                   "The session wrapping the secret does not exist");
    } else if (name == "SearchItems" &&
               (!ServesALockedItem(answer_) || deleted_ || NamesAnObsoleteEntry(parameters) ||
                (answer_ == SaveAnswer::LockedItemOfAKeyringReadFromDisk && !unlocked_ && NamesASchema(parameters)))) {
        // Nothing is saved, or nothing shows: lookups find nothing and deletions have nothing to do.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aoao)", nullptr, nullptr));
    } else if (name == "SearchItems") {
        // The out arguments are unlocked then locked, so the same item appears in the first array
        // only after a completed unlock.
        const gchar* item[] = {LockedItemPath};
        GVariant* found = g_variant_new_objv(item, 1);
        GVariant* none = g_variant_new_objv(nullptr, 0);
        g_dbus_method_invocation_return_value(
            invocation, unlocked_ ? g_variant_new("(@ao@ao)", found, none) : g_variant_new("(@ao@ao)", none, found));
    } else if (name == "Delete") {
        // As gnome-keyring: a locked item is not deleted.
        if (!unlocked_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.Secret.Error.IsLocked",
                                                       "Cannot delete a locked item");
            return;
        }
        // Once deleted, later searches take the branch above and find nothing.
        deleted_ = true;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", "/"));
    } else if (name == "Unlock") {
        // Nothing is unlocked directly; the client must call Prompt on the returned path and wait
        // for Completed.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@aoo)", g_variant_new_objv(nullptr, 0), PromptPath));
    } else if (name == "GetSecrets") {
        GVariantBuilder secrets;
        g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
        // While locked the dictionary stays empty; a plain session sends empty parameters and the
        // raw secret bytes.
        if (unlocked_) {
            g_variant_builder_add(
                &secrets, "{o(o@ay@ays)}", LockedItemPath, SessionPath,
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, lockedSecret_.data(), lockedSecret_.size(), 1),
                "application/octet-stream");
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &secrets));
    } else if (name == "Prompt") {
        // The reply goes out before any Completed signal, so the caller sees Prompt return first.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (said_) {
            said_("prompt");
        }
        // With no delay set the prompt never completes on its own; only a confirming Dismiss can
        // end it.
        if (promptAnswerAfter_.has_value()) {
            // The delay is in milliseconds; for example 200 ms schedules one CompletePrompt, with
            // dismissed set when the reply is Dismiss.
            GSource* answer = g_timeout_source_new(static_cast<guint>(promptAnswerAfter_->count()));
            g_source_set_callback(
                answer,
                [](gpointer data) {
                    const auto* pending = static_cast<PendingAnswer*>(data);
                    pending->service->CompletePrompt(pending->connection,
                                                     pending->service->reply_ == PromptReply::Dismiss);
                    return G_SOURCE_REMOVE;
                },
                new PendingAnswer{this, connection}, [](gpointer data) { delete static_cast<PendingAnswer*>(data); });
            g_source_attach(answer, context_);
            g_source_unref(answer);
        }
    } else if (name == "Dismiss") {
        {
            std::lock_guard lock(mutex_);
            ++dismissals_;
        }
        if (said_) {
            said_("dismissed");
        }
        // The dismissal is counted even when it is never answered.
        if (dismiss_ == DismissAnswer::NeverAnswers) {
            held_.push_back(invocation);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Only Confirms follows the reply with a dismissed Completed signal; any other answer
        // leaves the prompt pending.
        if (dismiss_ == DismissAnswer::Confirms) {
            CompletePrompt(connection, true);
        }
    }
}

void FakeSecretService::CompletePrompt(GDBusConnection* connection, bool dismissed) {
    // As gnome-keyring answers: a dismissed prompt still carries a result of its type, no item.
    GVariant* result = nullptr;
    // For Unlock's prompt the result is an array of unlocked objects, empty when dismissed, and
    // unlocked_ follows that outcome.
    if (ServesALockedItem(answer_)) {
        unlocked_ = !dismissed;
        const gchar* item[] = {LockedItemPath};
        result = g_variant_new_objv(item, dismissed ? 0 : 1);
    } else {
        // For CreateItem's prompt the result is the created item's path, or "/" when dismissed.
        result = g_variant_new_object_path(dismissed ? "/" : "/org/freedesktop/secrets/collection/login/i1");
    }
    // A null destination broadcasts the signal from PromptPath, for any client listening there.
    g_dbus_connection_emit_signal(connection, nullptr, PromptPath, PromptInterface, "Completed",
                                  g_variant_new("(bv)", dismissed, result), nullptr);
}

}  // namespace vantora::test
