/*
 * Asks the session bus daemon itself, with blocking calls, whether the Secret Service's well-known
 * name is owned or can be activated, and which unique name owns a given name. Both questions go
 * through CallBus, which uses the default timeout and the caller's cancellable. SecretServiceOnBus
 * treats any failed call as the service being present. NameOwner tells a name with no owner apart
 * from a call that failed.
 */
#include "platform/linux/keyring/SessionBusNames.h"

#include <string_view>

namespace vantora::platform::linux {
namespace {

constexpr const char* SecretServiceName = "org.freedesktop.secrets";

// One call to the bus itself; nothing when it fails.
GVariant* CallBus(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply,
                  GCancellable* cancellable, GError** error = nullptr) {
    // A timeout of -1 selects the GDBus default timeout.
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, parameters, reply, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, error);
}

}  // namespace

bool SecretServiceOnBus(GDBusConnection* bus, GCancellable* cancellable) {
    GVariant* owned =
        CallBus(bus, "NameHasOwner", g_variant_new("(s)", SecretServiceName), G_VARIANT_TYPE("(b)"), cancellable);
    if (owned == nullptr) {
        // An unanswered query counts as present, so a bus problem is never taken for a missing
        // keyring.
        return true;
    }
    gboolean hasOwner = FALSE;
    g_variant_get(owned, "(b)", &hasOwner);
    g_variant_unref(owned);
    if (hasOwner) {
        return true;
    }
    GVariant* activatable = CallBus(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), cancellable);
    if (activatable == nullptr) {
        return true;
    }
    GVariantIter* names = nullptr;
    g_variant_get(activatable, "(as)", &names);
    bool found = false;
    const gchar* name = nullptr;
    while (!found && g_variant_iter_next(names, "&s", &name)) {
        found = std::string_view(name) == SecretServiceName;
    }
    g_variant_iter_free(names);
    g_variant_unref(activatable);
    // This is false only when both answers came and neither names the service.
    return found;
}

std::optional<std::string> NameOwner(GDBusConnection* bus, const char* name, GCancellable* cancellable) {
    GError* failure = nullptr;
    GVariant* reply =
        CallBus(bus, "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), cancellable, &failure);
    if (reply == nullptr) {
        // Only the bus's has-no-owner error means nobody owns the name; any other failure, a
        // cancel included, gives nothing.
        const bool unowned = g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_error_free(failure);
        return unowned ? std::optional<std::string>(std::string()) : std::nullopt;
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string text(owner);
    g_variant_unref(reply);
    return text;
}

}  // namespace vantora::platform::linux
