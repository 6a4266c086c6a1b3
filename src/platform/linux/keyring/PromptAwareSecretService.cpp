#include "platform/linux/keyring/PromptAwareSecretService.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/linux/keyring/KeyringCallDeadline.h"

namespace vantora::platform::linux {
namespace {

constexpr const char* PromptInterface = "org.freedesktop.Secret.Prompt";

// One prompt, run here rather than by libsecret: libsecret withdraws a prompt at a cancel by calling its
// Dismiss, and gnome-keyring 42 aborts when an unlock prompt it is showing is dismissed. So a prompt is
// never withdrawn: once the call is cancelled, the call stops listening and goes on, and the prompt stays
// until the user answers it, which the call no longer hears (an unlock watch does). Everything here runs
// on the calling thread, in the main context the call itself runs, and nothing is left waiting there once
// the prompt has ended.
class PromptCall : public std::enable_shared_from_this<PromptCall> {
public:
    PromptCall(SecretService* service, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
               GAsyncReadyCallback callback, gpointer userData)
        : task_(g_task_new(service, nullptr, callback, userData)),
          connection_(G_DBUS_CONNECTION(g_object_ref(g_dbus_proxy_get_connection(G_DBUS_PROXY(prompt))))),
          path_(g_dbus_proxy_get_object_path(G_DBUS_PROXY(prompt))),
          returnType_(returnType != nullptr ? g_variant_type_copy(returnType) : nullptr),
          cancellable_(cancellable != nullptr ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr),
          promptCall_(g_cancellable_new()),
          deadline_(KeyringCallDeadline::Of(cancellable)) {
        gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(prompt));
        const gchar* name = g_dbus_proxy_get_name(G_DBUS_PROXY(prompt));
        owner_ = owner != nullptr ? owner : (name != nullptr ? name : "");
        g_free(owner);
    }
    ~PromptCall() {
        g_clear_object(&task_);
        g_object_unref(connection_);
        if (returnType_ != nullptr) {
            g_variant_type_free(returnType_);
        }
        g_clear_object(&cancellable_);
        g_object_unref(promptCall_);
    }
    PromptCall(const PromptCall&) = delete;
    PromptCall& operator=(const PromptCall&) = delete;

    void Start() {
        // A call already cut off never shows its prompt, and a late prompt never moves its bound.
        opened_ = deadline_ != nullptr && deadline_->PromptOpened();
        if (g_cancellable_is_cancelled(cancellable_) || (deadline_ != nullptr && !opened_)) {
            EndCancelled();
            return;
        }
        // The signals come before the Prompt call, so a prompt answered at once is not missed.
        completed_ =
            g_dbus_connection_signal_subscribe(connection_, owner_.c_str(), PromptInterface, "Completed", path_.c_str(),
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnCompleted, this, nullptr);
        vanished_ = g_dbus_connection_signal_subscribe(connection_, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                       "NameOwnerChanged", "/org/freedesktop/DBus", owner_.c_str(),
                                                       G_DBUS_SIGNAL_FLAGS_NONE, OnOwnerChanged, this, nullptr);
        if (cancellable_ != nullptr) {
            cancelled_ = g_cancellable_source_new(cancellable_);
            g_source_set_callback(cancelled_, G_SOURCE_FUNC(OnCancelled), this, nullptr);
            GMainContext* context = g_main_context_ref_thread_default();
            g_source_attach(cancelled_, context);
            g_main_context_unref(context);
        }
        // The reply's callback keeps this alive until it has run; the end cancels the call if still under way.
        self_ = shared_from_this();
        g_dbus_connection_call(connection_, owner_.c_str(), path_.c_str(), PromptInterface, "Prompt",
                               g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, promptCall_,
                               OnPrompted, new std::shared_ptr<PromptCall>(self_));
    }

private:
    static void OnPrompted(GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<PromptCall>> held(static_cast<std::shared_ptr<PromptCall>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
        if (error != nullptr) {
            (*held)->End(nullptr, error);
        }
    }

    static void OnCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer data) {
        auto* self = static_cast<PromptCall*>(data);
        gboolean dismissed = TRUE;
        GVariant* result = nullptr;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
            g_variant_get(parameters, "(bv)", &dismissed, &result);
        }
        // As libsecret: the result goes back even for a dismissed prompt (an unlock's lists what it
        // opened), and the caller reads it unchecked, so one of another type is an error.
        if (result != nullptr && (self->returnType_ == nullptr || g_variant_is_of_type(result, self->returnType_))) {
            self->End(result, nullptr);
            return;
        }
        if (result != nullptr) {
            g_variant_unref(result);
        }
        self->End(nullptr, g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                                               "The keyring's prompt ended without an answer"));
    }

    static void OnOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer data) {
        auto* self = static_cast<PromptCall*>(data);
        const gchar* newOwner = nullptr;
        g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
        if (newOwner == nullptr || self->owner_ != newOwner) {
            self->End(nullptr,
                      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The keyring ended during its prompt"));
        }
    }

    static gboolean OnCancelled(GCancellable*, gpointer data) {
        static_cast<PromptCall*>(data)->EndCancelled();
        return G_SOURCE_REMOVE;
    }

    void EndCancelled() {
        GError* error = nullptr;
        if (!g_cancellable_set_error_if_cancelled(cancellable_, &error)) {
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "The keyring call ran out of time");
        }
        End(nullptr, error);
    }

    // Ends the prompt once, with an answer or an error; takes either.
    void End(GVariant* answer, GError* error) {
        if (task_ == nullptr) {
            if (answer != nullptr) {
                g_variant_unref(answer);
            }
            g_clear_error(&error);
            return;
        }
        const std::shared_ptr<PromptCall> keep = std::move(self_);
        for (guint* signal : {&completed_, &vanished_}) {
            if (*signal != 0) {
                g_dbus_connection_signal_unsubscribe(connection_, *signal);
                *signal = 0;
            }
        }
        if (cancelled_ != nullptr) {
            g_source_destroy(cancelled_);
            g_clear_pointer(&cancelled_, g_source_unref);
        }
        g_cancellable_cancel(promptCall_);
        if (opened_) {
            deadline_->PromptClosed();
        }
        GTask* task = std::exchange(task_, nullptr);
        if (error != nullptr) {
            g_task_return_error(task, error);
        } else {
            g_task_return_pointer(task, answer, reinterpret_cast<GDestroyNotify>(g_variant_unref));
        }
        g_object_unref(task);
    }

    GTask* task_;
    GDBusConnection* connection_;
    std::string owner_;
    std::string path_;
    GVariantType* returnType_;
    GCancellable* cancellable_;
    GCancellable* promptCall_;
    KeyringCallDeadline* deadline_;
    bool opened_ = false;  // the deadline gave the user the prompt's time
    guint completed_ = 0;
    guint vanished_ = 0;
    GSource* cancelled_ = nullptr;
    std::shared_ptr<PromptCall> self_;  // while the prompt is open
};

// The synchronous calls of libsecret run their prompts through this asynchronous path, on the calling
// thread, while that call (and so its deadline) still runs.
void PromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer userData) {
    std::make_shared<PromptCall>(self, prompt, returnType, cancellable, callback, userData)->Start();
}

GVariant* PromptFinish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void InitializeClass(gpointer serviceClass, gpointer) {
    static_cast<SecretServiceClass*>(serviceClass)->prompt_async = PromptAsync;
    static_cast<SecretServiceClass*>(serviceClass)->prompt_finish = PromptFinish;
}

GType PromptAwareSecretServiceType() {
    static const GType type = [] {
        const GType registered = g_type_register_static_simple(
            SECRET_TYPE_SERVICE, "VantoraPromptAwareSecretService", sizeof(SecretServiceClass), InitializeClass,
            sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
        g_type_class_ref(registered);
        return registered;
    }();
    return type;
}

}  // namespace

SecretService* OpenPromptAwareSecretService(GCancellable* cancellable, GError** error) {
    return secret_service_open_sync(PromptAwareSecretServiceType(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
                                    error);
}

}  // namespace vantora::platform::linux
