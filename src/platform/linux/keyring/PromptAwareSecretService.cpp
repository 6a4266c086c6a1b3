#include "platform/linux/keyring/PromptAwareSecretService.h"

#include <atomic>
#include <memory>

#include "platform/linux/keyring/KeyringCallDeadline.h"

namespace vantora::platform::linux {
namespace {

// libsecret's own prompting, which the override hands each prompt on to.
SecretServiceClass* Prompting = nullptr;

// One prompt as its call sees it. The call goes on with task, which ends once: with libsecret's answer,
// or when the call's deadline abandons a prompt the keyring never ends (a withdrawn prompt it neither
// completes nor answers). An abandoned prompt stays behind in the finished call's own main context,
// which nothing runs again, so libsecret's late answer never reaches anything.
struct PromptCall {
    GTask* task;
    KeyringCallDeadline* deadline;
    std::atomic<bool> ended = false;

    // True for the one caller that ends the prompt; that caller then owns task's reference.
    bool End() { return !ended.exchange(true); }
};

void PromptEnded(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<PromptCall>> held(static_cast<std::shared_ptr<PromptCall>*>(data));
    PromptCall& call = **held;
    GError* error = nullptr;
    GVariant* answer = Prompting->prompt_finish(SECRET_SERVICE(source), result, &error);
    if (!call.End()) {
        if (answer != nullptr) {
            g_variant_unref(answer);
        }
        g_clear_error(&error);
        return;
    }
    if (call.deadline != nullptr) {
        call.deadline->PromptClosed();
    }
    if (answer != nullptr) {
        g_task_return_pointer(call.task, answer, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    } else {
        g_task_return_error(call.task, error);
    }
    g_object_unref(call.task);
}

// The synchronous calls of libsecret run their prompts through this asynchronous path, on the
// calling thread, while that call (and so its deadline) still runs.
void PromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer userData) {
    auto call = std::make_shared<PromptCall>();
    call->task = g_task_new(self, nullptr, callback, userData);
    call->deadline = KeyringCallDeadline::Of(cancellable);
    if (call->deadline != nullptr) {
        call->deadline->PromptOpened([call] {
            if (call->End()) {
                // Any thread may end a task; its callback still runs on the call's own thread.
                g_task_return_new_error(call->task, G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                                        "The keyring never ended its withdrawn prompt");
                g_object_unref(call->task);
            }
        });
    }
    Prompting->prompt_async(self, prompt, returnType, cancellable, PromptEnded, new std::shared_ptr<PromptCall>(call));
}

GVariant* PromptFinish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void InitializeClass(gpointer serviceClass, gpointer) {
    Prompting = static_cast<SecretServiceClass*>(g_type_class_peek_parent(serviceClass));
    static_cast<SecretServiceClass*>(serviceClass)->prompt_async = PromptAsync;
    static_cast<SecretServiceClass*>(serviceClass)->prompt_finish = PromptFinish;
}

GType PromptAwareSecretServiceType() {
    static const GType type = [] {
        const GType registered = g_type_register_static_simple(
            SECRET_TYPE_SERVICE, "VantoraPromptAwareSecretService", sizeof(SecretServiceClass), InitializeClass,
            sizeof(SecretService), nullptr, static_cast<GTypeFlags>(0));
        // The class is made here, under this static's guard, so every calling thread sees Prompting set.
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
