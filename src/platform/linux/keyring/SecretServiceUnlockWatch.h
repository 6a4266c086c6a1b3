#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "broker/CredentialStore.h"

namespace vantora::platform::linux {

// Listens on the session bus for a Secret Service collection that was locked being unlocked: the
// collection's Locked property changing (org.freedesktop.DBus.Properties.PropertiesChanged), or the
// service's CollectionChanged, after which the collection's Locked property is asked; and for an unlock
// prompt of this process that a call gave up on being answered (its Completed still reaches the process).
// gnome-keyring 42 sends only CollectionChanged, and nothing at all when the process that asked for the
// answered prompt has ended (a prompt an earlier run left); the next run's own prompt for the same
// collection then completes. A collection counts once it was seen locked, so a change to one that was open
// all along (a save of another program) never reads, and so never prompts, again. Everything runs on a
// thread of the watch's own; its calls are bounded by callTimeout, and the destructor cancels them and
// joins the thread without waiting on the keyring.
class SecretServiceUnlockWatch final : public broker::CredentialUnlockWatch {
public:
    SecretServiceUnlockWatch(std::function<void()> unlocked, std::chrono::milliseconds callTimeout);
    ~SecretServiceUnlockWatch() override;
    SecretServiceUnlockWatch(const SecretServiceUnlockWatch&) = delete;
    SecretServiceUnlockWatch& operator=(const SecretServiceUnlockWatch&) = delete;

private:
    struct LockedQuery;
    // Why a collection's Locked property is asked: the first look at every collection, a change told
    // while that look was still under way, or one told after it.
    enum class Asked { Initially, EarlyChange, Change };

    void Run();
    void Subscribe();
    void AskCollections();
    void AskLocked(const std::string& path, Asked why);
    void Locked(const std::string& path, bool locked, Asked why);
    void AskAfterChange(const std::string& path);
    static void OnBus(GObject* source, GAsyncResult* result, gpointer data);
    static void OnCollections(GObject* source, GAsyncResult* result, gpointer data);
    static void OnLocked(GObject* source, GAsyncResult* result, gpointer data);
    static void OnCollectionChanged(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data);
    static void OnPropertiesChanged(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*,
                                    GVariant* parameters, gpointer data);
    static void OnPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data);
    static gboolean OnStop(gpointer data);

    const std::function<void()> unlocked_;
    const int callTimeoutMs_;
    GMainContext* context_;
    GMainLoop* loop_;
    GCancellable* cancellable_;
    // The watch thread's alone from here on.
    GDBusConnection* bus_ = nullptr;
    guint collectionChanged_ = 0;
    guint propertiesChanged_ = 0;
    guint promptCompleted_ = 0;
    int pending_ = 0;               // calls whose replies are still to come
    int initialPending_ = -1;       // the first look at every collection: -1 before its listing came
    std::set<std::string> locked_;  // collections seen locked
    std::thread thread_;
};

}  // namespace vantora::platform::linux
