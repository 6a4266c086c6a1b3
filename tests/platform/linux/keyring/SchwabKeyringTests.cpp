/*
 * Checks that the Schwab credential functions save, load and delete through LinuxSecretStore, and
 * that every keyring call gives up after a bounded time. One test uses the keyring that
 * scripts/test-env.sh provides. Two pairs of tests run the test program again as a child process
 * on a private session bus: one child faces a Secret Service that never answers, the other
 * restarts a gnome-keyring it started itself. A marker environment variable decides which half of
 * each pair runs, so the parent starts the child and only the child does the work.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "broker/schwab/SchwabCredentialStore.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "support/GnomeKeyringDaemon.h"
#include "support/PrivateSessionBus.h"
#include "support/TemporaryFolder.h"
#include "support/TestProgramChild.h"

namespace {

namespace broker = vantora::broker;
using vantora::platform::linux::LinuxSecretStore;
using namespace std::chrono_literals;

// The parent sets this for the child it starts. Child tests skip without it and the parent skips
// with it, so each runs exactly once, in its own process.
constexpr const char* ChildMarker = "VANTORA_SCHWAB_KEYRING_CHILD";
constexpr const char* RestartChildMarker = "VANTORA_SCHWAB_KEYRING_RESTART_CHILD";

// Only the token and expiry vary between calls. The app key ends in a two-byte UTF-8 sequence, so
// a round trip also checks bytes outside ASCII.
broker::SchwabCredentials Make(std::string_view token, std::int64_t expiry) {
    broker::SchwabCredentials credentials;
    credentials.appKey.assign("APPKEY\xc3\xa9");
    credentials.appSecret.assign("app secret");
    credentials.callbackUrl.assign("https://auth.example/cb");
    credentials.refreshToken.assign(token);
    credentials.refreshExpiry = expiry;
    return credentials;
}

TEST(SchwabKeyring, SavesLoadsAndDeletesTheEntry) {
    if (std::getenv("VANTORA_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs the D-Bus session with gnome-keyring of scripts/test-env.sh";
    }
    LinuxSecretStore store;
    std::string error;
    // Starts from no entry, whatever earlier runs left. Deleting an entry that is absent must
    // still report success.
    ASSERT_TRUE(broker::DeleteSchwabCredentials(store, error)) << error;
    broker::SchwabCredentials loaded = Make("", 0);
    EXPECT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsNotSaved) << error;

    ASSERT_TRUE(broker::SaveSchwabCredentials(store, Make("RT-1", 1800000000), error)) << error;
    // The second save replaces the first rather than adding an entry. The load below must return
    // the 879-character token and the later expiry.
    ASSERT_TRUE(broker::SaveSchwabCredentials(store, Make(std::string(879, 'r'), 1900000000), error)) << error;
    ASSERT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsLoaded) << error;
    EXPECT_EQ(loaded.appKey.view(), "APPKEY\xc3\xa9");
    EXPECT_EQ(loaded.refreshToken.view(), std::string(879, 'r'));
    EXPECT_EQ(loaded.refreshExpiry, 1900000000);

    // Another program's entry under the same target is refused, not repaired.
    broker::StoredCredential foreign;
    foreign.userName.assign("vantoraticker");
    foreign.comment = "Version 1";
    foreign.secret.assign("VTSCRED");
    // This writes raw bytes under the same target, bypassing the Schwab encoding, so the entry
    // cannot be decoded as Schwab credentials.
    ASSERT_TRUE(store.Write(broker::SchwabCredentialTarget, foreign, error)) << error;
    EXPECT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsUnreadable);
    // A refused load leaves the output untouched, so the expiry is still the one from the earlier
    // successful load.
    EXPECT_EQ(loaded.refreshExpiry, 1900000000);

    ASSERT_TRUE(broker::DeleteSchwabCredentials(store, error)) << error;
    EXPECT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsNotSaved);
}

// Owns the Secret Service name on the child's private bus and drops every call made to it, so a
// caller waits forever unless it gives up by itself.
class SilentSecretService {
public:
    SilentSecretService() {
        // This opens a connection of its own rather than the shared session-bus connection. The
        // filter below therefore drops only calls addressed to this object's name.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (connection_ == nullptr) {
            // Without a connection, owned_ stays false and the child test fails at its Owned()
            // assert.
            return;
        }
        // The filter is added before the name is requested, so no call to the name can ever be
        // answered. The RequestName reply is a method return, not a call, so it still passes
        // through.
        g_dbus_connection_add_filter(connection_, DropCalls, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // A result of 1 means primary owner. A name already held by another peer leaves owned_
            // false, because the request asked not to be queued.
            owned_ = result == 1;
            g_variant_unref(reply);
        }
    }
    ~SilentSecretService() {
        if (connection_ != nullptr) {
            // Closing the connection releases the name on the bus.
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    bool Owned() const { return owned_; }

private:
    // A GDBus filter owns the message it receives. Returning null drops the message, so it must be
    // unreffed here. Incoming method calls get no reply; everything else passes unchanged.
    static GDBusMessage* DropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    GDBusConnection* connection_ = nullptr;
    bool owned_ = false;
};

TEST(SchwabKeyringChild, EveryCallIsBounded) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of AnUnansweredKeyringHoldsNoCallPastItsBound";
    }
    SilentSecretService service;
    ASSERT_TRUE(service.Owned());

    LinuxSecretStore store;  // the production bound
    broker::SchwabCredentials loaded = Make("KEEP", 5);
    std::string error;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsUnreadable);
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows the store waited out its roughly ten-second bound instead of failing
    // at once.
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 60s) << "bounded, by the keyring's own ten seconds with room for a loaded machine";
    EXPECT_EQ(error, "The Secret Service lookup did not finish in time (is the keyring locked?)");
    // A lookup that timed out leaves the caller's credentials as they were.
    EXPECT_EQ(loaded.refreshToken.view(), "KEEP");

    // Save and delete give up the same way; a short bound keeps the test quick.
    LinuxSecretStore quick(LinuxSecretStore::Dependencies{.timeout = 1000ms});
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(broker::SaveSchwabCredentials(quick, Make("RT", 5), error));
    EXPECT_EQ(error, "The Secret Service save did not finish in time (is the keyring locked?)");
    EXPECT_FALSE(broker::DeleteSchwabCredentials(quick, error));
    EXPECT_EQ(error, "The Secret Service delete did not finish in time (is the keyring locked?)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "bounded, by the second each";
}

TEST(SchwabKeyring, AnUnansweredKeyringHoldsNoCallPastItsBound) {
    // Inside the child, this parent test must skip, or it would start yet another child.
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    // A private session bus of its own, on which only the silent service answers to the name.
    EXPECT_EQ(vantora::test::RunTestProgramAgain("SchwabKeyringChild.*", {std::string(ChildMarker) + "=1"},
                                                 {"dbus-run-session", "--"}),
              0);
}

// Runs in a child process on a private session bus that starts no keyring by itself: only the test
// starts and stops one there.
TEST(SchwabKeyringRestartChild, TheProgramKeepsUsingARestartedKeyring) {
    if (std::getenv(RestartChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ARestartedKeyringIsUsedAgain";
    }
    vantora::testing::TemporaryFolder folder;
    vantora::test::GnomeKeyringDaemon daemon(folder.Path());
    ASSERT_TRUE(daemon.Start());
    // The daemon restarts on the same folder, so saved items outlive each restart. The load after
    // the next restart depends on that.
    const auto restart = [&daemon] { return daemon.Stop() && daemon.Start(); };

    LinuxSecretStore store;
    std::string error;
    ASSERT_TRUE(broker::SaveSchwabCredentials(store, Make("RT-1", 1800000000), error)) << error;

    // A rotated refresh token, saved after the keyring restarted.
    ASSERT_TRUE(restart());
    // The store was created before the restart, yet it must reach the new daemon for this save to
    // succeed.
    EXPECT_TRUE(broker::SaveSchwabCredentials(store, Make("RT-2", 1900000000), error)) << error;
    ASSERT_TRUE(restart());
    broker::SchwabCredentials loaded = Make("", 0);
    EXPECT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsLoaded) << error;
    EXPECT_EQ(loaded.refreshToken.view(), "RT-2");
    EXPECT_EQ(loaded.refreshExpiry, 1900000000);
    // Sign-out after a restart.
    ASSERT_TRUE(restart());
    EXPECT_TRUE(broker::DeleteSchwabCredentials(store, error)) << error;
    EXPECT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsNotSaved) << error;

    // A keyring that stays gone fails as before, with the reason of the call made once more.
    ASSERT_TRUE(daemon.Stop());
    EXPECT_FALSE(broker::SaveSchwabCredentials(store, Make("RT-3", 1900000000), error));
    // rfind with position 0 checks only whether the message starts with the prefix. The rest of
    // the message comes from the failed call.
    EXPECT_EQ(error.rfind("The Secret Service save failed: ", 0), 0u) << error;
    EXPECT_EQ(broker::LoadSchwabCredentials(store, loaded, error), broker::SchwabCredentialsUnreadable);
    EXPECT_EQ(error.rfind("The Secret Service lookup failed: ", 0), 0u) << error;
    EXPECT_FALSE(broker::DeleteSchwabCredentials(store, error));
    EXPECT_EQ(error.rfind("The Secret Service delete failed: ", 0), 0u) << error;
}

TEST(SchwabKeyring, ARestartedKeyringIsUsedAgain) {
    if (std::getenv("VANTORA_TEST_KEYRING") == nullptr) {
        GTEST_SKIP() << "needs gnome-keyring, as scripts/test-env.sh finds it";
    }
    if (std::getenv(RestartChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    vantora::testing::TemporaryFolder folder;
    // The folder is passed to the child, which makes its own folder for the daemon's data.
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("SchwabKeyringRestartChild.*", RestartChildMarker, folder.Path()),
              0);
}

}  // namespace
