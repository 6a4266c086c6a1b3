/*
 * Runs a private GLib main loop on its own thread, listening on the session bus for a collection
 * seen locked turning unlocked, or for an unlock prompt completing with something opened; either
 * calls unlocked_. Once the bus connection arrives, OnBus subscribes and then starts the first
 * look: AskCollections lists the collections and AskLocked reads each one's Locked property.
 * Replies and signals meet in Locked, which keeps locked_ and uses initialPending_ and the Asked
 * reason to decide whether an unlock is new. pending_ counts calls in flight so that Run can drain
 * their cancelled replies; the destructor cancels, queues a stop and joins.
 */
#include "platform/linux/keyring/SecretServiceUnlockWatch.h"

#include <memory>
#include <utility>

namespace vantora::platform::linux {
namespace {

constexpr const char* ServiceName = "org.freedesktop.secrets";
constexpr const char* ServicePath = "/org/freedesktop/secrets";
constexpr const char* ServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* CollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* PropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* PromptInterface = "org.freedesktop.Secret.Prompt";

// The value of a Properties.Get reply; null for a failed call or another shape.
GVariant* TakeProperty(GObject* source, GAsyncResult* result) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    if (reply == nullptr) {
        return nullptr;
    }
    GVariant* value = nullptr;
    // The calls pass (v) as their reply type, so a reply that reaches here always holds exactly
    // one variant.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

}  // namespace

// Carries a Locked query's watch, collection path and reason to OnLocked, which takes ownership of
// it and frees it.
struct SecretServiceUnlockWatch::LockedQuery {
    SecretServiceUnlockWatch* watch;
    std::string path;
    Asked why;
};

SecretServiceUnlockWatch::SecretServiceUnlockWatch(std::function<void()> unlocked,
                                                   std::chrono::milliseconds callTimeout)
    : unlocked_(std::move(unlocked)),
      callTimeoutMs_(static_cast<int>(callTimeout.count())),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      cancellable_(g_cancellable_new()) {
    // If the thread cannot start, the GLib objects made above are released here, because no
    // destructor runs for a watch that failed to construct.
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        g_object_unref(cancellable_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw;
    }
}

SecretServiceUnlockWatch::~SecretServiceUnlockWatch() {
    // Cancelling first makes the calls in flight end at once, and it stops Locked and
    // OnPromptCompleted from reporting.
    g_cancellable_cancel(cancellable_);
    // A source rather than g_main_loop_quit: a quit that comes before the loop runs would be lost.
    GSource* stop = g_idle_source_new();
    g_source_set_callback(stop, OnStop, this, nullptr);
    g_source_attach(stop, context_);
    g_source_unref(stop);
    // The objects are released only after the join, because the thread uses them until Run
    // returns.
    thread_.join();
    g_object_unref(cancellable_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

gboolean SecretServiceUnlockWatch::OnStop(gpointer data) {
    g_main_loop_quit(static_cast<SecretServiceUnlockWatch*>(data)->loop_);
    return G_SOURCE_REMOVE;
}

void SecretServiceUnlockWatch::Run() {
    // Made the thread default so that the bus connection and every async call deliver their
    // callbacks on this loop.
    g_main_context_push_thread_default(context_);
    // Counts the g_bus_get reply; OnBus takes it back off.
    ++pending_;
    g_bus_get(G_BUS_TYPE_SESSION, cancellable_, OnBus, this);
    g_main_loop_run(loop_);
    if (bus_ != nullptr) {
        // A zero id means that subscription was never made, for instance when no bus came or it
        // came after cancelling.
        for (guint* signal : {&collectionChanged_, &propertiesChanged_, &promptCompleted_}) {
            if (*signal != 0) {
                g_dbus_connection_signal_unsubscribe(bus_, *signal);
            }
        }
    }
    // The cancelled calls hand back their replies here, before the watch goes.
    while (pending_ > 0) {
        g_main_context_iteration(context_, TRUE);
    }
    g_clear_object(&bus_);
    g_main_context_pop_thread_default(context_);
}

void SecretServiceUnlockWatch::OnBus(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretServiceUnlockWatch*>(data);
    --self->pending_;
    // A failure leaves bus_ null and the watch idle until it is destroyed. A connection that
    // arrives after cancelling is only released in Run.
    self->bus_ = g_bus_get_finish(result, nullptr);
    if (self->bus_ != nullptr && !g_cancellable_is_cancelled(self->cancellable_)) {
        self->Subscribe();
        self->AskCollections();
    }
}

void SecretServiceUnlockWatch::Subscribe() {
    collectionChanged_ =
        g_dbus_connection_signal_subscribe(bus_, ServiceName, ServiceInterface, "CollectionChanged", ServicePath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnCollectionChanged, this, nullptr);
    propertiesChanged_ = g_dbus_connection_signal_subscribe(bus_, ServiceName, PropertiesInterface, "PropertiesChanged",
                                                            nullptr, CollectionInterface, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            OnPropertiesChanged, this, nullptr);
    // Sent to this process alone: no match rule is needed for it to arrive.
    promptCompleted_ =
        g_dbus_connection_signal_subscribe(bus_, ServiceName, PromptInterface, "Completed", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, OnPromptCompleted, this, nullptr);
}

// The collections locked now, so that only one of them being opened counts. Asked after subscribing, so
// no change is missed between the two.
void SecretServiceUnlockWatch::AskCollections() {
    ++pending_;
    // With NO_AUTO_START the watch never starts a keyring daemon itself. With none running, the
    // call fails and initialPending_ stays at -1.
    g_dbus_connection_call(bus_, ServiceName, ServicePath, PropertiesInterface, "Get",
                           g_variant_new("(ss)", ServiceInterface, "Collections"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs_, cancellable_, OnCollections, this);
}

void SecretServiceUnlockWatch::OnCollections(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<SecretServiceUnlockWatch*>(data);
    --self->pending_;
    GVariant* value = TakeProperty(source, result);
    if (value == nullptr) {
        return;  // not known: any collection opened counts
    }
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH_ARRAY)) {
        gsize count = 0;
        const gchar** paths = g_variant_get_objv(value, &count);
        // Set before any query goes out. OnLocked counts it down for each Initially reply; for
        // example, 3 collections go 3, 2, 1, 0.
        self->initialPending_ = static_cast<int>(count);
        for (gsize i = 0; i < count; ++i) {
            self->AskLocked(paths[i], Asked::Initially);
        }
        // The strings belong to value, so only the array is freed.
        g_free(paths);
    }
    g_variant_unref(value);
}

void SecretServiceUnlockWatch::AskLocked(const std::string& path, Asked why) {
    // A path that is not a valid object path is dropped before any call is made.
    if (!g_variant_is_object_path(path.c_str())) {
        return;
    }
    ++pending_;
    g_dbus_connection_call(bus_, ServiceName, path.c_str(), PropertiesInterface, "Get",
                           g_variant_new("(ss)", CollectionInterface, "Locked"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs_, cancellable_, OnLocked,
                           new LockedQuery{this, path, why});
}

void SecretServiceUnlockWatch::OnLocked(GObject* source, GAsyncResult* result, gpointer data) {
    // The unique_ptr takes the query allocated in AskLocked, so the query is freed on every
    // return.
    const std::unique_ptr<LockedQuery> query(static_cast<LockedQuery*>(data));
    SecretServiceUnlockWatch* self = query->watch;
    --self->pending_;
    GVariant* value = TakeProperty(source, result);
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        self->Locked(query->path, g_variant_get_boolean(value) != FALSE, query->why);
    }
    if (value != nullptr) {
        g_variant_unref(value);
    }
    // This runs whether or not the reply held a value, so a failed query still counts toward
    // ending the first look.
    if (query->why == Asked::Initially && self->initialPending_ > 0) {
        --self->initialPending_;
    }
}

void SecretServiceUnlockWatch::Locked(const std::string& path, bool locked, Asked why) {
    if (locked) {
        locked_.insert(path);
        return;
    }
    // Until every collection was seen, an opened one may have been locked just before; so may one whose
    // change came while the first look was under way, as that look may have been answered after it.
    const bool wasLocked = locked_.erase(path) > 0 || initialPending_ != 0 || why == Asked::EarlyChange;
    // Initial replies only record state and never report. Example with initialPending_ at 0: a
    // Change reply saying unlocked for a path not in locked_ gives wasLocked false, and nothing is
    // reported. For a path in locked_, the path is erased and unlocked_ runs once; a second such
    // reply finds it gone.
    if (why != Asked::Initially && wasLocked && !g_cancellable_is_cancelled(cancellable_)) {
        unlocked_();
    }
}

void SecretServiceUnlockWatch::AskAfterChange(const std::string& path) {
    // The reason is fixed when the change is told, so a reply that arrives after the first look
    // has ended still counts as early.
    AskLocked(path, initialPending_ != 0 ? Asked::EarlyChange : Asked::Change);
}

void SecretServiceUnlockWatch::OnCollectionChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                   const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(o)"))) {
        return;
    }
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    static_cast<SecretServiceUnlockWatch*>(data)->AskAfterChange(path);
}

void SecretServiceUnlockWatch::OnPropertiesChanged(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                                   const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<SecretServiceUnlockWatch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")) || path == nullptr) {
        return;
    }
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    gboolean locked = FALSE;
    // When the signal carries the new Locked value, that value is used directly, with no call.
    const bool told = g_variant_lookup(changed, "Locked", "b", &locked) != FALSE;
    g_variant_unref(changed);
    if (told) {
        self->Locked(path, locked != FALSE, Asked::Change);
        return;
    }
    // Otherwise a call is made only when Locked is named among the invalidated properties.
    GVariant* invalidated = g_variant_get_child_value(parameters, 2);
    gsize count = 0;
    const gchar** names = g_variant_get_strv(invalidated, &count);
    bool lockedInvalidated = false;
    for (gsize i = 0; i < count; ++i) {
        lockedInvalidated = lockedInvalidated || g_strcmp0(names[i], "Locked") == 0;
    }
    g_free(names);
    g_variant_unref(invalidated);
    if (lockedInvalidated) {
        self->AskAfterChange(path);
    }
}

// An unlock prompt answered: not dismissed, and its result lists what it opened.
void SecretServiceUnlockWatch::OnPromptCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                 const gchar*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<SecretServiceUnlockWatch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) {
        return;
    }
    gboolean dismissed = TRUE;
    GVariant* result = nullptr;
    g_variant_get(parameters, "(bv)", &dismissed, &result);
    // Any result that is not a non-empty list of object paths counts as nothing opened, even if
    // the prompt was not dismissed.
    const bool opened = !dismissed && g_variant_is_of_type(result, G_VARIANT_TYPE_OBJECT_PATH_ARRAY) &&
                        g_variant_n_children(result) > 0;
    g_variant_unref(result);
    // Signals still queued after the destructor cancelled are dropped here.
    if (opened && !g_cancellable_is_cancelled(self->cancellable_)) {
        self->unlocked_();
    }
}

}  // namespace vantora::platform::linux
