// Sections: shared socket helpers; the server (start, stop, serving one connection, the queue);
// the client.
#include "platform/linux/system/LinuxHandoff.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/system/FileDescriptor.h"
#include "platform/linux/system/LinuxInstanceLocks.h"
#include "platform/linux/system/LinuxRuntimeFolder.h"

namespace vantora::platform::linux {
namespace {

using broker::sensitive::SecureZero;

// BuildHandoffSocketPath puts this after the runtime folder, plus "." and the suffix when one is
// set.
constexpr std::string_view SocketStem = "/signin";
// Start appends the owner's uid and, when set, "." + suffix. With uid 1000 and suffix "t" the lock
// is "VantoraTicker.BrowserAuthorizationHandoff.v2.1000.t".
constexpr std::string_view ServerLockStem = "VantoraTicker.BrowserAuthorizationHandoff.v2.";

// The zeroed struct supplies the terminating zero that std::copy leaves out, which is why one byte
// must stay spare: with the 108-byte sun_path of Linux, a 107-character path fits and a
// 108-character one does not.
bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof(address.sun_path))
        return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    return true;
}

// SO_PEERCRED gives the credentials the peer had when it connected. A failed call, a short answer
// or another uid all count as not the owner.
bool PeerIsOwner(int socket, uid_t owner) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof(peer) &&
           peer.uid == owner;
}

// Waits for the socket to become readable: true when it is; false on a stop, the time-out or an error.
bool WaitReadable(int socket, int stopEvent, std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so an EINTR retry waits only for what is left, not for the full
    // time-out again.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::array<pollfd, 2> waits{{{socket, POLLIN, 0}, {stopEvent, POLLIN, 0}}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A negative stopEvent polls the socket alone. PauseAfterShortage passes the stop event as
        // socket and -1, which turns this into a sleep that a stop cuts short.
        const int ready = ::poll(waits.data(), stopEvent >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // A written stop event wins even when the socket is readable too.
        if (ready <= 0 || (stopEvent >= 0 && waits[1].revents != 0))
            return false;
        // Hang-up and error count as readable, so the caller's recv sees them at once rather than
        // after the time-out.
        return (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

// Opening the folder creates it when missing and checks owner and mode. The descriptor is closed
// at once: only the check is needed before the path is built.
bool ResolveSocketPath(const LinuxHandoffDependencies& dependencies, std::string& path) {
    std::string folder;
    if (!dependencies.resolveFolder || !dependencies.resolveFolder(folder))
        return false;
    const FileDescriptor checked(OpenPrivateRuntimeFolder(folder, dependencies.owner));
    return checked.Get() >= 0 && BuildHandoffSocketPath(folder, dependencies.suffix, path);
}

// ---- the server ----

class LinuxBrowserAuthorizationHandoff final : public BrowserAuthorizationHandoff {
public:
    explicit LinuxBrowserAuthorizationHandoff(LinuxHandoffDependencies dependencies)
        : dependencies_(std::move(dependencies)) {}
    // Stop joins the server thread before the members it uses are destroyed.
    ~LinuxBrowserAuthorizationHandoff() override { Stop(); }

    HandoffStartResult Start() override;
    void Stop() override;
    bool TakeCallback(AuthorizationCallback& callback) override;
    bool HandoffServerFailed() const override { return serverFailed_.load(); }

private:
    void RetireServer();  // under lifecycleMutex_
    void RunServer() noexcept;
    // True to go on with the next client, false on an error of the listening socket.
    bool ServeConnection();
    bool PauseAfterShortage();
    bool DeliverCallback(AuthorizationCallback& callback);

    LinuxHandoffDependencies dependencies_;
    // Start and Stop take lifecycleMutex_ first and queueMutex_ inside it; keeping that order
    // avoids a deadlock.
    std::mutex lifecycleMutex_;  // before queueMutex_
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<AuthorizationCallback> queue_;
    std::thread serverThread_;
    std::unique_ptr<HeldInstanceLock> serverLock_;
    FileDescriptor listener_;
    // An eventfd that RetireServer writes once and nothing reads, so it stays readable and every
    // later wait on it ends at once.
    FileDescriptor stopEvent_;
    std::string socketPath_;
    std::atomic<bool> serverStopRequested_{false};
    std::atomic<bool> serverFailed_{false};
    // Cleared by the server thread when it ends, so Start can tell a live server from one to
    // retire.
    std::atomic<bool> serverRunning_{false};
    // When accepting began to fail for want of descriptors or memory; server thread only.
    std::optional<std::chrono::steady_clock::time_point> shortSince_;
};

// The stop flag is set under queueMutex_ so DeliverCallback cannot test its predicate, miss the
// notify and then sleep forever.
void LinuxBrowserAuthorizationHandoff::RetireServer() {
    {
        const std::lock_guard lock(queueMutex_);
        serverStopRequested_ = true;
    }
    queueChanged_.notify_all();
    if (stopEvent_.Get() >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopEvent_.Get(), &one, sizeof(one));
    }
    // Joined before unlinking and closing, since the thread still polls listener_ and stopEvent_.
    if (serverThread_.joinable())
        serverThread_.join();
    // Unlinked only while the lock is held: the name belongs to this server.
    if (serverLock_ && !socketPath_.empty())
        ::unlink(socketPath_.c_str());
    listener_.Reset();
    stopEvent_.Reset();
    // The lock goes last, after the unlink, so a new server cannot bind the path only to have this
    // one remove it.
    serverLock_.reset();
}

HandoffStartResult LinuxBrowserAuthorizationHandoff::Start() {
    const std::lock_guard lifecycle(lifecycleMutex_);
    // A thread that has ended, or whose server failed, is retired here so Start can begin again.
    if (serverThread_.joinable()) {
        if (serverRunning_ && !serverFailed_)
            return HandoffStartResult::Running;
        RetireServer();
    }
    if (!IsValidHandoffSuffix(dependencies_.suffix) || !ResolveSocketPath(dependencies_, socketPath_))
        return HandoffStartResult::Failed;
    LinuxInstanceLocks locks({dependencies_.resolveFolder, dependencies_.owner});
    std::string lockName = std::string(ServerLockStem) + std::to_string(dependencies_.owner);
    if (!dependencies_.suffix.empty())
        lockName += "." + dependencies_.suffix;
    switch (locks.TryAcquire(lockName, serverLock_)) {
    case InstanceLockAttempt::Acquired:
        break;
    case InstanceLockAttempt::HeldElsewhere:
        return HandoffStartResult::HeldElsewhere;
    case InstanceLockAttempt::Failed:
        return HandoffStartResult::Failed;
    }
    // Undoes a partial start and drops the server lock, so a later Start can try again.
    const auto fail = [this] {
        listener_.Reset();
        stopEvent_.Reset();
        serverLock_.reset();
        return HandoffStartResult::Failed;
    };
    sockaddr_un address{};
    if (!FillAddress(socketPath_, address))
        return fail();
    // Non-blocking, so an accept4 after readiness that another event used up returns EAGAIN
    // instead of blocking the thread past a stop.
    listener_ = FileDescriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    stopEvent_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (listener_.Get() < 0 || stopEvent_.Get() < 0)
        return fail();
    // A socket file left by a crash: the server lock is ours, so nobody else serves on it.
    if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT)
        return fail();
    // A backlog of 1 keeps waiting clients few; a client that finds the queue full gets EAGAIN
    // from its non-blocking connect, reported as Busy.
    if (::bind(listener_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_.Get(), 1) != 0) {
        ::unlink(socketPath_.c_str());
        return fail();
    }
    // Reset before the thread starts, so HandoffServerFailed reports nothing from a retired
    // server.
    serverStopRequested_ = false;
    serverFailed_ = false;
    serverRunning_ = true;
    shortSince_.reset();
    try {
        serverThread_ = std::thread(&LinuxBrowserAuthorizationHandoff::RunServer, this);
    } catch (...) {
        // std::thread throws std::system_error when no thread can be made.
        serverRunning_ = false;
        ::unlink(socketPath_.c_str());
        return fail();
    }
    return HandoffStartResult::Running;
}

void LinuxBrowserAuthorizationHandoff::Stop() {
    const std::lock_guard lifecycle(lifecycleMutex_);
    RetireServer();
    const std::lock_guard lock(queueMutex_);
    for (AuthorizationCallback& callback : queue_)
        callback.Clear();
    queue_.clear();
}

void LinuxBrowserAuthorizationHandoff::RunServer() noexcept {
    try {
        while (!serverStopRequested_) {
            if (!ServeConnection()) {
                // A false return caused by a stop is an ordinary end, not a failure.
                serverFailed_ = !serverStopRequested_;
                break;
            }
        }
    } catch (...) {
        serverFailed_ = true;
    }
    serverRunning_ = false;
}

bool LinuxBrowserAuthorizationHandoff::ServeConnection() {
    if (!WaitReadable(listener_.Get(), stopEvent_.Get(), std::chrono::hours(24)))
        return !serverStopRequested_ ? true : false;
    const FileDescriptor connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (connection.Get() < 0) {
        const int failure = errno;
        if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM)
            return PauseAfterShortage();
        // These errors are passing; any other accept error fails the server.
        return failure == EAGAIN || failure == EINTR || failure == ECONNABORTED;
    }
    // A successful accept ends the shortage window that PauseAfterShortage measures.
    shortSince_.reset();
    // Another user's process gets no answer at all.
    if (!PeerIsOwner(connection.Get(), dependencies_.owner))
        return true;
    // A silent client is dropped after requestTimeout; leaving this scope closes the connection.
    if (!WaitReadable(connection.Get(), stopEvent_.Get(), dependencies_.requestTimeout))
        return true;
    std::vector<unsigned char> buffer(HandoffMaxRequestBytes + 1, 0);
    // MSG_TRUNC reports the real length of an oversized message, which is then refused.
    const ssize_t received = ::recv(connection.Get(), buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    AuthorizationCallback callback;
    // With MSG_TRUNC a message of HandoffMaxRequestBytes + 5 bytes reports that length, fails the
    // size test and is refused, never parsed cut short.
    const bool parsed = received > 0 && static_cast<std::size_t>(received) <= HandoffMaxRequestBytes &&
                        ParseHandoffRequest({buffer.data(), static_cast<std::size_t>(received)}, callback);
    // The buffer held the callback, so it is zeroed whether or not parsing succeeded.
    SecureZero(buffer.data(), buffer.size());
    if (!parsed)
        return true;
    // False only on a stop; the client then gets no reply and reports Failed.
    if (!DeliverCallback(callback))
        return true;
    std::array<unsigned char, HandoffReplyBytes> reply{};
    BuildHandoffReply(reply);
    // The client may have gone; the callback is queued all the same and no signal is raised.
    [[maybe_unused]] const ssize_t sent =
        ::send(connection.Get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
}

// The client stays queued while descriptors or memory run short, so the listener stays readable: accepting
// again at once would spin. A stop ends the pause; a shortage that lasts fails the server.
bool LinuxBrowserAuthorizationHandoff::PauseAfterShortage() {
    // With a 100 ms pause and a 10000 ms limit, the first shortage records its time and each
    // failing accept sleeps 100 ms. The first failure 10 s or more after that start returns false.
    // A stop also ends the sleep; RunServer then sees the flag.
    const auto now = std::chrono::steady_clock::now();
    if (!shortSince_)
        shortSince_ = now;
    else if (now - *shortSince_ >= dependencies_.acceptFailureLimit)
        return false;
    WaitReadable(stopEvent_.Get(), -1, dependencies_.acceptRetryPause);
    return true;
}

bool LinuxBrowserAuthorizationHandoff::DeliverCallback(AuthorizationCallback& callback) {
    std::unique_lock lock(queueMutex_);
    // The server thread blocks while the queue is full and accepts no new client until
    // TakeCallback frees a slot.
    queueChanged_.wait(lock,
                       [this] { return serverStopRequested_.load() || queue_.size() < HandoffMaxQueuedCallbacks; });
    if (serverStopRequested_) {
        callback.Clear();
        return false;
    }
    queue_.push_back(std::move(callback));
    return true;
}

bool LinuxBrowserAuthorizationHandoff::TakeCallback(AuthorizationCallback& callback) {
    {
        const std::lock_guard lock(queueMutex_);
        if (queue_.empty())
            return false;
        callback = std::move(queue_.front());
        queue_.front().Clear();
        queue_.pop_front();
    }
    // Notified after the lock is released, so the woken server thread does not block at once on
    // queueMutex_.
    queueChanged_.notify_one();
    return true;
}

}  // namespace

// Only the folder and the owner are set; the suffix stays empty and the time-outs keep their
// defaults.
LinuxHandoffDependencies DefaultLinuxHandoffDependencies() {
    LinuxHandoffDependencies dependencies;
    dependencies.resolveFolder = ResolveRuntimeFolder;
    dependencies.owner = ::geteuid();
    return dependencies;
}

bool BuildHandoffSocketPath(const std::string& folder, std::string_view suffix, std::string& path) {
    if (folder.empty() || !IsValidHandoffSuffix(suffix))
        return false;
    std::string built = folder + std::string(SocketStem);
    if (!suffix.empty())
        built += "." + std::string(suffix);
    sockaddr_un address{};
    // The same limit FillAddress applies, checked here so an unusable path is never returned.
    if (built.size() + 1 > sizeof(address.sun_path))
        return false;
    path = std::move(built);
    return true;
}

std::unique_ptr<BrowserAuthorizationHandoff> CreateLinuxBrowserAuthorizationHandoff(
    LinuxHandoffDependencies dependencies) {
    return std::make_unique<LinuxBrowserAuthorizationHandoff>(std::move(dependencies));
}

// ---- the client ----

HandoffSendResult LinuxHandoffClient::Send(std::string_view url) {
    broker::sensitive::SensitiveString request;
    if (!BuildHandoffRequest(url, request))
        return HandoffSendResult::UrlInvalid;
    std::string path;
    sockaddr_un address{};
    if (!IsValidHandoffSuffix(dependencies_.suffix) || !ResolveSocketPath(dependencies_, path) ||
        !FillAddress(path, address))
        return HandoffSendResult::Failed;
    const FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0)
        return HandoffSendResult::Failed;
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // ECONNREFUSED also covers a socket file whose server has ended.
        if (errno == ENOENT || errno == ECONNREFUSED)
            return HandoffSendResult::NoServer;  // no file, or one left by a program that ended
        // A non-blocking connect gets EAGAIN when the server's backlog is full.
        if (errno == EAGAIN)
            return HandoffSendResult::Busy;
        return HandoffSendResult::Failed;
    }
    // The callback carries the sign-in answer: it goes only to a server of the same user.
    if (!PeerIsOwner(socket.Get(), dependencies_.owner))
        return HandoffSendResult::Failed;
    const ssize_t sent = ::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // The encoded URL is wiped as soon as it has been sent.
    request.Reset();
    // The request is the header plus two bytes per URL byte, so a 100-byte URL must send
    // HandoffHeaderBytes + 200. A partial send counts as failure.
    if (sent < 0 || static_cast<std::size_t>(sent) != HandoffHeaderBytes + 2 * url.size())
        return HandoffSendResult::Failed;
    if (!WaitReadable(socket.Get(), -1, dependencies_.replyTimeout))
        return HandoffSendResult::Failed;
    std::array<unsigned char, HandoffReplyBytes + 1> reply{};
    // One spare byte and MSG_TRUNC let a longer reply show its real length, so only a reply of
    // exactly HandoffReplyBytes is checked.
    const ssize_t received = ::recv(socket.Get(), reply.data(), reply.size(), MSG_TRUNC | MSG_DONTWAIT);
    if (received != static_cast<ssize_t>(HandoffReplyBytes))
        return HandoffSendResult::Failed;
    return IsHandoffAcceptedReply({reply.data(), HandoffReplyBytes}) ? HandoffSendResult::Delivered
                                                                     : HandoffSendResult::Failed;
}

}  // namespace vantora::platform::linux
