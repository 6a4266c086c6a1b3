#include "platform/linux/keyring/PromptAwareSecretService.h"

#include <memory>

#include "platform/linux/keyring/KeyringCallDeadline.h"

namespace vantora::platform::linux {
namespace {

// libsecret's own prompting, which the override hands each prompt on to.
SecretServiceClass* Prompting = nullptr;

struct PromptCall {
    GAsyncReadyCallback callback;
    gpointer userData;
    KeyringCallDeadline* deadline;
};

void PromptEnded(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PromptCall> call(static_cast<PromptCall*>(data));
    if (call->deadline != nullptr) {
        call->deadline->PromptClosed();
    }
    call->callback(source, result, call->userData);
}

// The synchronous calls of libsecret run their prompts through this asynchronous path, on the
// calling thread, while that call (and so its deadline) still runs.
void PromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType* returnType, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer userData) {
    KeyringCallDeadline* deadline = KeyringCallDeadline::Of(cancellable);
    if (deadline != nullptr) {
        deadline->PromptOpened();
    }
    Prompting->prompt_async(self, prompt, returnType, cancellable, PromptEnded,
                            new PromptCall{callback, userData, deadline});
}

void InitializeClass(gpointer serviceClass, gpointer) {
    Prompting = static_cast<SecretServiceClass*>(g_type_class_peek_parent(serviceClass));
    static_cast<SecretServiceClass*>(serviceClass)->prompt_async = PromptAsync;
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
