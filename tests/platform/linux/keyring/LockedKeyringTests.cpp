// A saved entry in a locked keyring, against a real gnome-keyring on a private session bus on which no
// prompter can start: the daemon answers every unlock prompt as dismissed.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/alpaca/AlpacaCredentialStore.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "support/GnomeKeyringDaemon.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryFolder.h"

namespace {

namespace broker = vantora::broker;
using vantora::platform::linux::LinuxSecretStore;

constexpr const char* ChildMarker = "VANTORA_LOCKED_KEYRING_CHILD";
constexpr const char* GnomeKeyringInternal = "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface";

// One call to gnome-keyring's own interface, with the collection password encoded for the session.
bool CallWithPassword(SecretService* service, const char* method, GVariant* first, std::string_view password,
                      const GVariantType* reply, GVariant** answer) {
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GVariant* master = secret_service_encode_dbus_secret(service, value);
    secret_value_unref(value);
    GError* error = nullptr;
    *answer = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), "org.freedesktop.secrets",
                                          "/org/freedesktop/secrets", GnomeKeyringInternal, method,
                                          g_variant_new("(@*@(oayays))", first, master), reply, G_DBUS_CALL_FLAGS_NONE,
                                          -1, nullptr, &error);
    EXPECT_EQ(error, nullptr) << method << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return *answer != nullptr;
}

// A keyring with its own password, made the default one, as a new keyring's "Choose password" prompt
// leaves it.
std::string CreateDefaultCollection(SecretService* service, std::string_view password) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("Vault"));
    GVariant* answer = nullptr;
    if (!CallWithPassword(service, "CreateWithMasterPassword", g_variant_builder_end(&properties), password,
                          G_VARIANT_TYPE("(o)"), &answer)) {
        return {};
    }
    const gchar* path = nullptr;
    g_variant_get(answer, "(&o)", &path);
    std::string collection(path);
    g_variant_unref(answer);
    GError* error = nullptr;
    EXPECT_TRUE(secret_service_set_alias_to_dbus_path_sync(service, "default", collection.c_str(), nullptr, &error));
    g_clear_error(&error);
    return collection;
}

bool Locked(SecretService* service, const std::string& collection) {
    const gchar* paths[] = {collection.c_str(), nullptr};
    gchar** locked = nullptr;
    GError* error = nullptr;
    const int count = secret_service_lock_dbus_paths_sync(service, paths, nullptr, &locked, &error);
    g_strfreev(locked);
    g_clear_error(&error);
    return count == 1;
}

bool UnlockedWithPassword(SecretService* service, const std::string& collection, std::string_view password) {
    GVariant* answer = nullptr;
    if (!CallWithPassword(service, "UnlockWithMasterPassword", g_variant_new_object_path(collection.c_str()), password,
                          G_VARIANT_TYPE("()"), &answer)) {
        return false;
    }
    g_variant_unref(answer);
    return true;
}

SecretService* OpenService() {
    GError* failure = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &failure);
    EXPECT_NE(service, nullptr) << failure->message;
    g_clear_error(&failure);
    return service;
}

void CloseService(SecretService* service) {
    g_object_unref(service);
    secret_service_disconnect();
}

TEST(LockedKeyringChild, ASavedEntryInALockedKeyringIsUnlockedOrSaidToBeLocked) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of LockedKeyring.RunsAgainstARealDaemon";
    }
    using Daemon = vantora::test::GnomeKeyringDaemon;
    enum class Locking { InTheSession, FromTheStart };
    struct Case {
        const char* name;
        const char* password;
        Locking locking;
        int expected;
    };
    for (const Case& c : {
             // gnome-keyring opens a keyring without a password by itself, without a prompt.
             Case{"no password", "", Locking::InTheSession, broker::AlpacaCredentialsLoaded},
             Case{"a password, its prompt dismissed", "vault pass", Locking::InTheSession,
                  broker::AlpacaCredentialsUnreadable},
             // The login keyring read from disk by a daemon started without its password, as an
             // auto-login session starts it: its items show no schema of their own until it is opened.
             Case{"the login keyring locked from the start", Daemon::LoginPassword.data(), Locking::FromTheStart,
                  broker::AlpacaCredentialsUnreadable},
         }) {
        SCOPED_TRACE(c.name);
        vantora::testing::TemporaryFolder folder;
        Daemon daemon(folder.Path());
        ASSERT_TRUE(daemon.Start());
        SecretService* service = OpenService();
        ASSERT_NE(service, nullptr);
        const std::string collection = c.locking == Locking::FromTheStart
                                           ? std::string("/org/freedesktop/secrets/collection/login")
                                           : CreateDefaultCollection(service, c.password);
        ASSERT_FALSE(collection.empty());
        std::string error;
        {
            LinuxSecretStore store;
            ASSERT_TRUE(broker::SaveAlpacaCredentials(store, broker::AlpacaCredentials("AKLOCKED", "secret", 0), error))
                << error;
        }
        if (c.locking == Locking::FromTheStart) {
            CloseService(service);
            ASSERT_TRUE(daemon.Stop());
            ASSERT_TRUE(daemon.Start(Daemon::Login::Locked));
            service = OpenService();
            ASSERT_NE(service, nullptr);
        } else {
            ASSERT_TRUE(Locked(service, collection));
        }

        // A new start: its store asks the keyring to unlock what it holds.
        constexpr std::string_view LockedText =
            "The keyring is locked: its unlock prompt was dismissed or could not be shown";
        const bool opens = c.expected == broker::AlpacaCredentialsLoaded;
        LinuxSecretStore store;
        if (!opens) {
            // A sign-out that cannot open the keyring says so, and deletes nothing.
            EXPECT_FALSE(broker::DeleteAlpacaCredentials(store, error));
            EXPECT_EQ(error, LockedText);
        }
        broker::AlpacaCredentials loaded;
        EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), c.expected) << error;
        if (!opens) {
            EXPECT_EQ(error, LockedText);
            // Nothing was lost: once the keyring is open, the same store reads the entry.
            ASSERT_TRUE(UnlockedWithPassword(service, collection, c.password));
            EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsLoaded) << error;
        }
        EXPECT_EQ(loaded.keyId.view(), "AKLOCKED");
        if (opens) {
            // A sign-out with the keyring locked again opens it as the read did, and the entry is gone.
            ASSERT_TRUE(Locked(service, collection));
            EXPECT_TRUE(broker::DeleteAlpacaCredentials(store, error)) << error;
            EXPECT_EQ(broker::LoadAlpacaCredentials(store, loaded, error), broker::AlpacaCredentialsNotSaved) << error;
        }
        CloseService(service);
    }
}

TEST(LockedKeyring, RunsAgainstARealDaemon) {
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    if (std::getenv("VANTORA_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs gnome-keyring (scripts/test-env.sh)";
    }
    vantora::testing::TemporaryFolder folder;
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("LockedKeyringChild.*", ChildMarker, folder.Path()), 0);
}

}  // namespace
