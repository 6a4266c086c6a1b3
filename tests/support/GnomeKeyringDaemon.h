#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/WaitFor.h"

extern char** environ;

namespace vantora::test {

// Whether a program serves the Secret Service on the session bus now. Asking never starts one.
inline bool SecretServiceOwned() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned != FALSE;
}

// The process that serves the Secret Service on the session bus now; -1 when none does.
inline pid_t SecretServicePid() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return -1;
    }
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    guint32 pid = 0;
    if (reply == nullptr) {
        return -1;
    }
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// Whether whatever serves the Secret Service answers a call now (a ping, which starts nothing).
inline bool SecretServiceAnswers() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 30000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Types the password into the keyring's unlock prompt on the display and confirms it, as the user does.
// False when no prompt window could be found or the keys could not be sent.
inline bool AnswerUnlockPrompt(std::string_view password) {
    const std::string command =
        "w=$(xdotool search --name 'Unlock Login Keyring' | head -n 1) && [ -n \"$w\" ] && "
        "xdotool windowfocus --sync \"$w\" && xdotool type --window \"$w\" '" +
        std::string(password) + "' && xdotool key --window \"$w\" Return";
    return std::system(command.c_str()) == 0;
}

// A gnome-keyring daemon on the current session bus, unlocked with the password scripts/test-env.sh
// uses, or started without it as an auto-login session does: its login keyring is then read from disk
// locked. Its keyring files and control socket live in folder, so a daemon started again there opens the
// same keyring. It runs in the foreground as this process's child, so a test can end it.
class GnomeKeyringDaemon {
public:
    explicit GnomeKeyringDaemon(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~GnomeKeyringDaemon() { Stop(); }
    GnomeKeyringDaemon(const GnomeKeyringDaemon&) = delete;
    GnomeKeyringDaemon& operator=(const GnomeKeyringDaemon&) = delete;

    enum class Login { Unlocked, Locked };
    static constexpr std::string_view LoginPassword = "test-pass";

    // Starts a daemon and waits until it serves the Secret Service.
    bool Start(Login login = Login::Unlocked) {
        if (pid_ > 0) {
            return false;
        }
        const auto data = folder_ / "data";
        const auto runtime = folder_ / "runtime";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_RUNTIME_DIR=")) {
                environment.emplace_back(text);
            }
        }
        environment.push_back("XDG_DATA_HOME=" + data.string());
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> words = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
        if (login == Login::Unlocked) {
            words.emplace_back("--unlock");
        }
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);

        int password[2];
        if (::pipe2(password, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, password[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(password[0]);
        if (spawned != 0) {
            pid_ = -1;
            ::close(password[1]);
            return false;
        }
        const bool written = ::write(password[1], LoginPassword.data(), LoginPassword.size()) ==
                             static_cast<ssize_t>(LoginPassword.size());
        ::close(password[1]);
        return written && WaitFor([] { return SecretServiceOwned(); });
    }

    pid_t Pid() const { return pid_; }

    // Whether the daemon this started still runs (it has not ended, by a crash or otherwise).
    bool Running() {
        if (pid_ <= 0) {
            return false;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            return true;
        }
        pid_ = -1;
        return false;
    }

    // Ends the daemon and waits until the Secret Service name is free again.
    bool Stop() {
        if (pid_ <= 0) {
            return true;
        }
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WaitFor([] { return !SecretServiceOwned(); });
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace vantora::test
