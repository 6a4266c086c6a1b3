#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/keyring/KeyringCallBound.h"
#include "platform/linux/keyring/LinuxSecretStore.h"
#include "support/FakeSecretService.h"
#include "support/PrivateSessionBus.h"
#include "support/ResidentMemory.h"
#include "support/TemporaryFolder.h"
#include "support/UnlockCount.h"

namespace {

namespace broker = vantora::broker;
using vantora::platform::linux::KeyringCallBound;
using vantora::platform::linux::LinuxSecretStore;
using vantora::test::FakeSecretService;
using namespace std::chrono_literals;

constexpr const char* ChildMarker = "VANTORA_SCRIPTED_KEYRING_CHILD";
constexpr std::string_view Target = "VantoraTicker/Tests/Scripted";

broker::StoredCredential Credential() {
    broker::StoredCredential credential;
    credential.userName.assign("user");
    credential.comment = "comment";
    credential.secret.assign("secret");
    return credential;
}

TEST(KeyringCallBound, APromptGivesTheUserItsOwnTime) {
    const LinuxSecretStore::Dependencies defaults = LinuxSecretStore::DefaultDependencies();
    const KeyringCallBound::Clock::time_point start{};
    struct Case {
        const char* name;
        std::chrono::milliseconds promptOpened;
        std::chrono::milliseconds promptClosed;
        std::chrono::milliseconds expiresAfter;
    };
    constexpr auto None = std::chrono::milliseconds::max();
    for (const Case& item : {
             Case{"no prompt", None, None, 10s},
             Case{"a prompt is open", 4s, None, 4s + 120s},
             Case{"a prompt open past the plain bound", 9s, None, 9s + 120s},
             // Seen: a prompt that came as the call ran out kept it for two more minutes.
             Case{"a prompt opened as the plain bound passed", 10s, None, 10s},
             Case{"a prompt opened after the plain bound", 11s, None, 10s},
             Case{"a prompt answered", 4s, 70s, 80s},
             Case{"a prompt answered at once", 4s, 4s, 14s},
         }) {
        KeyringCallBound bound(start, defaults.timeout, defaults.promptTimeout);
        if (item.promptOpened != None) {
            bound.PromptOpened(start + item.promptOpened);
        }
        if (item.promptClosed != None) {
            bound.PromptClosed(start + item.promptClosed);
        }
        EXPECT_EQ(bound.ExpiresAt() - start, item.expiresAfter) << item.name;
    }
}

TEST(KeyringCallBound, AQuitLeavesAnOpenPromptAndBoundsTheRestOfTheCall) {
    const KeyringCallBound::Clock::time_point start{};
    constexpr auto None = std::chrono::milliseconds::max();
    struct Case {
        const char* name;
        std::chrono::milliseconds promptOpened;
        std::chrono::milliseconds promptClosed;
        std::chrono::milliseconds expiresAfter;  // with a quit at 5 s that must end the call by 7 s
    };
    for (const Case& item : {
             Case{"no prompt", None, None, 7s},
             Case{"a prompt open at the quit", 4s, None, 5s},
             Case{"a prompt answered before the quit", 1s, 4s, 7s},
         }) {
        KeyringCallBound bound(start, 10s, 120s);
        if (item.promptOpened != None) {
            bound.PromptOpened(start + item.promptOpened);
        }
        if (item.promptClosed != None) {
            bound.PromptClosed(start + item.promptClosed);
        }
        bound.Quit(start + 5s, start + 7s);
        EXPECT_EQ(bound.ExpiresAt() - start, item.expiresAfter) << item.name;
    }
    // After the quit nobody answers a prompt: one that opens then is left at once, and the call
    // never outlives the quit's bound, whatever a prompt does.
    KeyringCallBound bound(start, 10s, 120s);
    bound.Quit(start + 1s, start + 3s);
    bound.PromptOpened(start + 2s);
    EXPECT_EQ(bound.ExpiresAt() - start, 2s);
    bound.PromptClosed(start + 2s);
    EXPECT_EQ(bound.ExpiresAt() - start, 3s);
    KeyringCallBound late(start, 1s, 120s);
    late.Quit(start, start + 3s);
    EXPECT_EQ(late.ExpiresAt() - start, 1s) << "a quit never lengthens a call";
}

// The tests below run in a child process whose private session bus has only the scripted service.

TEST(ScriptedSecretServiceChild, AnAnsweredPromptOutlastsThePlainBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    FakeSecretService service(FakeSecretService::SaveAnswer::Prompt, 6s);
    ASSERT_TRUE(service.Serving());
    LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 3s, .promptTimeout = 60s});
    std::string error;
    EXPECT_TRUE(store.Write(Target, Credential(), error)) << error;
    EXPECT_EQ(service.Saves(), 1);
    EXPECT_EQ(service.Dismissals(), 0);
}

// The call gives up at the prompt's bound but leaves the prompt with the keyring: gnome-keyring 42 aborts
// when an unlock prompt it shows is dismissed.
TEST(ScriptedSecretServiceChild, AnUnansweredPromptIsLeftAtItsBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    FakeSecretService service(FakeSecretService::SaveAnswer::Prompt);
    ASSERT_TRUE(service.Serving());
    LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 3s, .promptTimeout = 6s});
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.Write(Target, Credential(), error));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "The Secret Service save did not finish in time (is the keyring locked?)");
    EXPECT_GE(took, 6s);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(service.Dismissals(), 0);
}

TEST(ScriptedSecretServiceChild, AKeyringThatKeepsEndingIsAskedOnceMoreOnly) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    FakeSecretService service(FakeSecretService::SaveAnswer::EndDaemon);
    ASSERT_TRUE(service.Serving());
    LinuxSecretStore store;
    std::string error;
    EXPECT_FALSE(store.Write(Target, Credential(), error));
    EXPECT_EQ(error, "The Secret Service save failed: The session wrapping the secret does not exist");
    EXPECT_EQ(service.Saves(), 2);
}

// What a real keyring's unlock prompt would ask the user; the locked-keyring suite runs the real daemon,
// which has no prompter there (and so shows the dismissed prompt of a keyring read from disk locked).
TEST(ScriptedSecretServiceChild, AnItemInALockedKeyringIsReadOrDeletedOnceItsUnlockPromptIsAnswered) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    broker::sensitive::SensitiveString bytes;
    ASSERT_TRUE(vantora::platform::linux::EncodeStoredCredential(Credential(), bytes));
    using Answer = FakeSecretService::SaveAnswer;
    using Reply = FakeSecretService::PromptReply;
    struct Case {
        const char* name;
        Answer keyring;
        Reply reply;
    };
    for (const Case& c : {
             Case{"locked in the session, answered", Answer::LockedItem, Reply::Continue},
             Case{"locked in the session, dismissed", Answer::LockedItem, Reply::Dismiss},
             Case{"read from disk locked, answered", Answer::LockedItemOfAKeyringReadFromDisk, Reply::Continue},
             Case{"read from disk locked, dismissed", Answer::LockedItemOfAKeyringReadFromDisk, Reply::Dismiss},
         }) {
        const bool answered = c.reply == Reply::Continue;
        for (const bool deleting : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deleting ? ", a delete" : ", a read"));
            // The user takes longer than a plain call may: the prompt's own bound applies.
            FakeSecretService service(c.keyring, 4s, c.reply, std::string(bytes.view()));
            ASSERT_TRUE(service.Serving());
            LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 3s, .promptTimeout = 60s});
            broker::StoredCredential read;
            std::string error;
            if (deleting && answered) {
                EXPECT_TRUE(store.Delete(Target, error)) << error;
                EXPECT_EQ(store.Read(Target, read, error), broker::CredentialReadStatus::NotFound) << error;
            } else if (deleting) {
                // A sign-out that could not delete the entry must not look done.
                EXPECT_FALSE(store.Delete(Target, error));
                EXPECT_EQ(error.rfind("The keyring is locked", 0), 0u) << error;
            } else if (answered) {
                ASSERT_EQ(store.Read(Target, read, error), broker::CredentialReadStatus::Found) << error;
                EXPECT_EQ(read.userName.view(), "user");
                EXPECT_EQ(read.secret.view(), "secret");
            } else {
                EXPECT_EQ(store.Read(Target, read, error), broker::CredentialReadStatus::Failed);
                EXPECT_EQ(error.rfind("The keyring is locked", 0), 0u) << error;
            }
        }
    }
}

// What the scripted service was asked, as it came, for a test to wait on.
class Heard {
public:
    std::function<void(const char*)> Listener() {
        return [this](const char* what) {
            std::lock_guard lock(mutex_);
            said_.emplace_back(what);
            changed_.notify_all();
        };
    }
    std::size_t Count(std::string_view what) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(said_.begin(), said_.end(), what));
    }
    // Until what was said count times in all; false past a bound no working call comes near.
    bool WaitFor(std::string_view what, std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(
            lock, 30s, [&] { return static_cast<std::size_t>(std::count(said_.begin(), said_.end(), what)) >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> said_;
};

// A quit reaches the store's calls wherever they stand: a call waiting on an open prompt stops waiting at
// once, a call the keyring holds ends at the quit's bound, and a call asked for after the quit gets no
// longer and shows no prompt. None of them waits for the call's own bounds (a minute here), which the
// service would have let run out. No prompt is dismissed: gnome-keyring 42 aborts when an unlock prompt it
// shows is dismissed, and the prompt stays until the user answers it. Seen: a call was still running
// minutes after the quit, and the user's keyring daemon ended at every quit during a prompt.
TEST(ScriptedSecretServiceChild, AQuitLeavesAnOpenPromptAndCutsEveryCallAtItsBound) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    struct Case {
        const char* name;
        FakeSecretService::SaveAnswer answer;
        bool quitFirst;
        std::size_t prompts;
    };
    for (const Case& item : {
             Case{"a prompt open at the quit", FakeSecretService::SaveAnswer::Prompt, false, 1},
             Case{"a save the keyring holds at the quit", FakeSecretService::SaveAnswer::Hold, false, 0},
             Case{"a save asked for after the quit", FakeSecretService::SaveAnswer::Prompt, true, 0},
         }) {
        SCOPED_TRACE(item.name);
        Heard heard;
        FakeSecretService service(item.answer, std::nullopt, FakeSecretService::PromptReply::Continue, {},
                                  heard.Listener());
        ASSERT_TRUE(service.Serving());
        LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 60s, .promptTimeout = 60s});
        if (item.quitFirst) {
            store.Quitting(2s);
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::string error;
        bool stored = true;
        bool ended = false;
        std::thread call([&] {
            stored = store.Write(Target, Credential(), error);
            std::lock_guard lock(mutex);
            ended = true;
            changed.notify_all();
        });
        EXPECT_TRUE(heard.WaitFor(item.prompts > 0 ? "prompt" : "save"));
        store.Quitting(2s);
        {
            // Far beyond the quit's bound; a call still running then would hold the process for good.
            std::unique_lock lock(mutex);
            if (!changed.wait_for(lock, 30s, [&] { return ended; })) {
                ADD_FAILURE() << "the save was still running 30 s after the quit";
                std::fflush(nullptr);
                std::_Exit(1);
            }
        }
        call.join();
        EXPECT_FALSE(stored);
        EXPECT_EQ(error, "The Secret Service save was cut off as the program quit");
        EXPECT_EQ(heard.Count("prompt"), item.prompts);
        EXPECT_EQ(service.Dismissals(), 0);
    }
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Every prompt a call runs out on, or a quit leaves, is let go of whole: nothing of it waits for an answer
// that may never come. Seen: a descriptor and about 10 kB kept for good by each such prompt (10 -> 31
// descriptors over 20 prompts), its reply left waiting where nothing ran.
TEST(ScriptedSecretServiceChild, PromptsLeftAtTheirBoundOrAtAQuitKeepNothing) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    Heard heard;
    FakeSecretService service(FakeSecretService::SaveAnswer::Prompt, std::nullopt,
                              FakeSecretService::PromptReply::Continue, {}, heard.Listener());
    ASSERT_TRUE(service.Serving());
    // One store runs out on prompts, as the program's store does; a quit ends a store, so each quit has
    // its own.
    LinuxSecretStore lasting(LinuxSecretStore::Dependencies{.timeout = 30s, .promptTimeout = 100ms});
    const auto leave = [&](bool atQuit) {
        std::string error;
        if (!atQuit) {
            EXPECT_FALSE(lasting.Write(Target, Credential(), error));
            return;
        }
        LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 30s, .promptTimeout = 60s});
        const std::size_t before = heard.Count("prompt");
        std::thread call([&] { EXPECT_FALSE(store.Write(Target, Credential(), error)); });
        EXPECT_TRUE(heard.WaitFor("prompt", before + 1));
        store.Quitting(2s);
        call.join();
    };
    // The first calls make what lasts: the bus connection, libsecret's types, the allocator's pools.
    for (int i = 0; i < 10; ++i) {
        leave(i % 2 == 0);
    }
    const std::size_t descriptors = OpenDescriptors();
    const std::uint64_t memory = vantora::test::ResidentBytes();
    constexpr int Prompts = 50;
    for (int i = 0; i < Prompts; ++i) {
        leave(i % 2 == 0);
    }
    const std::size_t descriptorsAfter = OpenDescriptors();
    const std::uint64_t memoryAfter = vantora::test::ResidentBytes();
    std::printf("over %d prompts left: %zu -> %zu descriptors, resident memory %+lld kB\n", Prompts, descriptors,
                descriptorsAfter, static_cast<long long>(memoryAfter - memory) / 1024);
    EXPECT_EQ(descriptorsAfter, descriptors);
    EXPECT_EQ(service.Dismissals(), 0);
    if (!vantora::test::SanitizedBuild) {
        // Far below the 10 kB or more each prompt kept; what remains is the allocator's and GLib's
        // caches, and a little for each store a quit ended.
        EXPECT_LT(static_cast<std::int64_t>(memoryAfter - memory), 300 * 1024);
    }
}

// A keyring that tells an unlock through the collection's Locked property (PropertiesChanged), as other
// Secret Service keyrings than gnome-keyring do, is heard; so are its later unlock and the answer to a
// prompt of this process, and a watch dropped before anything came, as at a quit, ends without waiting on
// the keyring. The keyring here owns the name and
// answers no call, so the watch cannot tell which collections were locked: any opened one counts.
TEST(ScriptedSecretServiceChild, AnUnlockToldThroughTheLockedPropertyIsHeard) {
    if (std::getenv(ChildMarker) == nullptr) {
        GTEST_SKIP() << "runs only as the child of ScriptedSecretService.RunsOnAPrivateBus";
    }
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    GDBusConnection* keyring = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    ASSERT_NE(keyring, nullptr);
    GVariant* owned =
        g_dbus_connection_call_sync(keyring, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    LinuxSecretStore store(LinuxSecretStore::Dependencies{.timeout = 3s, .promptTimeout = 60s});
    store.WatchUnlock([] {}).reset();
    vantora::test::UnlockCount unlocks;
    auto watch = store.WatchUnlock(unlocks.Listener());
    ASSERT_NE(watch, nullptr);
    const auto tell = [&](bool locked) {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "Locked", g_variant_new_boolean(locked));
        g_dbus_connection_emit_signal(
            keyring, nullptr, "/org/freedesktop/secrets/collection/login", "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}as)", "org.freedesktop.Secret.Collection", &changed, nullptr),
            nullptr);
    };
    // An unlock prompt of this process answered after its call gave up: its Completed comes to this process
    // alone, and it lists what it opened.
    GDBusConnection* process = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(process, nullptr);
    const auto answer = [&] {
        const gchar* opened[] = {"/org/freedesktop/secrets/collection/login", nullptr};
        g_dbus_connection_emit_signal(keyring, g_dbus_connection_get_unique_name(process),
                                      "/org/freedesktop/secrets/prompt/u1", "org.freedesktop.Secret.Prompt",
                                      "Completed", g_variant_new("(bv)", FALSE, g_variant_new_objv(opened, -1)),
                                      nullptr);
    };
    for (const int expected : {1, 2, 3}) {
        // Told again until heard: the watch subscribes on its own thread, some time after it is made.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (unlocks.Count() < expected && std::chrono::steady_clock::now() < end) {
            if (expected < 3) {
                tell(true);
                tell(false);
            } else {
                answer();
            }
            unlocks.WaitFor(expected, 100ms);
        }
        EXPECT_GE(unlocks.Count(), expected);
    }
    g_object_unref(process);
    watch.reset();
    g_object_unref(keyring);
}

TEST(ScriptedSecretService, RunsOnAPrivateBus) {
    if (std::getenv(ChildMarker) != nullptr) {
        GTEST_SKIP();
    }
    vantora::testing::TemporaryFolder folder;
    EXPECT_EQ(vantora::test::RunOnPrivateSessionBus("ScriptedSecretServiceChild.*", ChildMarker, folder.Path()), 0);
}

}  // namespace
