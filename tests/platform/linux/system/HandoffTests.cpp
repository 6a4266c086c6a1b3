#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "auth/Handoff.h"
#include "platform/linux/system/GetrandomOAuthStateGenerator.h"
#include "platform/linux/system/LinuxHandoff.h"
#include "support/TemporaryFolder.h"
#include "support/TestProgramChild.h"
#include "support/WaitFor.h"

namespace vantora::platform::linux {
namespace {

using namespace std::chrono_literals;

const std::string Url = "vantora://oauth/schwab?code=C1&state=S1";
constexpr uid_t OtherUser = 65534;
constexpr int ChildSetupFailed = 77;

using vantora::test::WaitFor;

std::vector<unsigned char> Request(std::string_view url) {
    broker::sensitive::SensitiveString built;
    EXPECT_TRUE(BuildHandoffRequest(url, built));
    return {built.data(), built.data() + built.size()};
}

// A client that speaks raw bytes, to send what the real client never would.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        socket_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { Close(); }
    bool Connected() const { return connected_; }
    // Bytes sent that the server has not read yet.
    int Unread() const {
        int bytes = -1;
        return ::ioctl(socket_, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
    }
    bool Send(const std::vector<unsigned char>& bytes) {
        return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The reply's length; 0 when the server closed without one, -1 when it reset the connection (closed
    // without reading), -2 when nothing came in time.
    ssize_t Reply(std::chrono::milliseconds timeout = 20s) {
        pollfd wait{socket_, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(timeout.count())) != 1)
            return -2;
        unsigned char buffer[64];
        return ::recv(socket_, buffer, sizeof(buffer), 0);
    }
    void Close() {
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
    }

private:
    int socket_ = -1;
    bool connected_ = false;
};

class HandoffTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    LinuxHandoffDependencies dependencies = [this] {
        LinuxHandoffDependencies made;
        made.resolveFolder = [path = folder.Path().string()](std::string& out) {
            out = path;
            return true;
        };
        made.owner = ::geteuid();
        made.suffix = "test";
        made.requestTimeout = 300ms;
        made.replyTimeout = 20s;
        return made;
    }();
    std::string socketPath = folder.Path().string() + "/signin.test";
    std::unique_ptr<BrowserAuthorizationHandoff> server = CreateLinuxBrowserAuthorizationHandoff(dependencies);

    HandoffSendResult Send(std::string_view url) { return LinuxHandoffClient(dependencies).Send(url); }

    std::string TakeQuery() {
        AuthorizationCallback callback;
        std::string query;
        if (server->TakeCallback(callback))
            query = std::string(callback.query.view());
        return query;
    }
};

TEST_F(HandoffTest, CallbackIsHandedOverAndAcknowledged) {
    EXPECT_EQ(Send(Url), HandoffSendResult::NoServer);
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    EXPECT_EQ(server->Start(), HandoffStartResult::Running);
    EXPECT_EQ(CreateLinuxBrowserAuthorizationHandoff(dependencies)->Start(), HandoffStartResult::HeldElsewhere);
    EXPECT_EQ(Send("vantora://oauth/schwab?a b"), HandoffSendResult::UrlInvalid);
    EXPECT_EQ(Send(Url), HandoffSendResult::Delivered);
    EXPECT_EQ(TakeQuery(), "?code=C1&state=S1");
    EXPECT_EQ(TakeQuery(), "");
    // After a stop nothing is queued, and the socket is gone.
    EXPECT_EQ(Send(Url), HandoffSendResult::Delivered);
    server->Stop();
    EXPECT_EQ(TakeQuery(), "");
    EXPECT_EQ(Send(Url), HandoffSendResult::NoServer);
    EXPECT_FALSE(server->HandoffServerFailed());
}

TEST_F(HandoffTest, MalformedRequestsGetNoReplyAndQueueNothing) {
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    const auto withCount = [](std::vector<unsigned char> bytes, std::uint32_t count) {
        for (int index = 0; index < 4; ++index)
            bytes[8 + index] = static_cast<unsigned char>(count >> (8 * index));
        return bytes;
    };
    const std::vector<unsigned char> valid = Request(Url);
    std::vector<unsigned char> longer = valid;
    longer.push_back(0);
    std::vector<unsigned char> shorter(valid.begin(), valid.end() - 1);
    std::vector<unsigned char> maximal = withCount(valid, 16385);
    maximal.resize(HandoffHeaderBytes + 2 * 16385, 'a');
    const std::vector<std::vector<unsigned char>> cases{
        std::vector<unsigned char>(valid.begin(), valid.begin() + 13), withCount(valid, 0), maximal, longer, shorter,
        withCount(valid, static_cast<std::uint32_t>(Url.size() - 1))};
    for (std::size_t index = 0; index < cases.size(); ++index) {
        RawClient client(socketPath);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Send(cases[index]));
        EXPECT_EQ(client.Reply(), 0) << "case " << index;
    }
    EXPECT_EQ(TakeQuery(), "");
    // The largest request accepted: 16384 units holding a valid URL.
    std::string longest = Url + "&pad=";
    longest.append(HandoffMaxUnits - longest.size(), 'p');
    ASSERT_EQ(Request(longest).size(), HandoffMaxRequestBytes);
    EXPECT_EQ(Send(longest), HandoffSendResult::Delivered);
    EXPECT_EQ(TakeQuery().size(), HandoffMaxUnits - 22);
}

TEST_F(HandoffTest, FifthClientWaitsUntilTheProgramTakesOne) {
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    for (int index = 0; index < 4; ++index)
        ASSERT_EQ(Send(Url + std::to_string(index)), HandoffSendResult::Delivered);
    auto fifth = std::async(std::launch::async, [this] { return Send(Url + "4"); });
    // Still waiting while the queue is full; a short look, not the condition the test relies on.
    EXPECT_EQ(fifth.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(TakeQuery(), "?code=C1&state=S10");
    EXPECT_EQ(fifth.get(), HandoffSendResult::Delivered);
    for (int index = 1; index < 5; ++index)
        EXPECT_EQ(TakeQuery(), "?code=C1&state=S1" + std::to_string(index));
}

// While the server waits for room for a fifth callback, it serves no one: later clients find it busy once
// the backlog is full. A stop ends the wait at once, the fifth client gets no acknowledgement and
// nothing stays queued.
TEST_F(HandoffTest, WhileTheFifthWaitsOthersFindItBusyAndAStopReleasesIt) {
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    for (int index = 0; index < 4; ++index)
        ASSERT_EQ(Send(Url + std::to_string(index)), HandoffSendResult::Delivered);
    RawClient fifth(socketPath);
    ASSERT_TRUE(fifth.Send(Request(Url + "4")));
    // Read by the server, which now waits for room.
    ASSERT_TRUE(WaitFor([&] { return fifth.Unread() == 0; }));
    // Fill the backlog with clients that connect without waiting; one is refused once it is full.
    std::vector<int> pending;
    bool full = false;
    ASSERT_TRUE(WaitFor([&] {
        const int socket = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        const bool refused =
            ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 && errno == EAGAIN;
        pending.push_back(socket);
        full = refused;
        return full;
    }));
    EXPECT_EQ(Send(Url + "5"), HandoffSendResult::Busy);

    const auto stopping = std::chrono::steady_clock::now();
    server->Stop();
    // Room never comes: a stop that waited for it would never return.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, vantora::test::PromptReturn);
    EXPECT_EQ(fifth.Reply(), 0);
    EXPECT_EQ(TakeQuery(), "");
    EXPECT_FALSE(server->HandoffServerFailed());
    for (const int socket : pending)
        ::close(socket);
}

// A client gives up when the program does not take callbacks; its callback is still queued for the
// program, which may yet take it.
TEST_F(HandoffTest, ClientWaitsForItsReplyOnlyABoundedTime) {
    dependencies.replyTimeout = 200ms;
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    for (int index = 0; index < 4; ++index)
        ASSERT_EQ(Send(Url + std::to_string(index)), HandoffSendResult::Delivered);
    EXPECT_EQ(Send(Url + "4"), HandoffSendResult::Failed);
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(TakeQuery(), "?code=C1&state=S1" + std::to_string(index));
    ASSERT_TRUE(WaitFor([&] { return TakeQuery() == "?code=C1&state=S14"; }));
    EXPECT_EQ(Send(Url), HandoffSendResult::Delivered);
}

// A silent client is dropped after the request time-out; one that leaves before its reply raises no
// SIGPIPE (the test process does not ignore it) and its callback is still queued.
TEST_F(HandoffTest, SilentAndVanishingClientsLeaveTheServerServing) {
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    RawClient silent(socketPath);
    ASSERT_TRUE(silent.Connected());
    EXPECT_EQ(Send(Url), HandoffSendResult::Delivered);
    EXPECT_EQ(silent.Reply(), 0);
    EXPECT_EQ(TakeQuery(), "?code=C1&state=S1");
    for (int round = 0; round < 3; ++round) {
        RawClient leaving(socketPath);
        ASSERT_TRUE(leaving.Send(Request(Url + std::to_string(round))));
        leaving.Close();
        ASSERT_TRUE(WaitFor([&] { return TakeQuery() == "?code=C1&state=S1" + std::to_string(round); }));
    }
    EXPECT_EQ(Send(Url + "x"), HandoffSendResult::Delivered);
    EXPECT_EQ(TakeQuery(), "?code=C1&state=S1x");
    EXPECT_FALSE(server->HandoffServerFailed());
}

// A client the server cannot accept for want of descriptors stays queued and keeps the listener
// readable: the server pauses between attempts instead of spinning, and reports itself failed when
// the shortage lasts.
TEST_F(HandoffTest, RunningOutOfDescriptorsPausesAndThenFailsTheServer) {
    dependencies.acceptRetryPause = 50ms;
    dependencies.acceptFailureLimit = 1s;
    server = CreateLinuxBrowserAuthorizationHandoff(dependencies);
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int descriptor; (descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(descriptor);
    ::close(filler.back());
    filler.pop_back();
    RawClient waiting(socketPath);  // takes the last free descriptor
    const auto cpuSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpuBefore = cpuSeconds();
    const bool failed = WaitFor([&] { return server->HandoffServerFailed(); }, 10s);
    const double cpuUsed = cpuSeconds() - cpuBefore;
    for (const int descriptor : filler)
        ::close(descriptor);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(waiting.Connected());
    EXPECT_TRUE(failed);
    EXPECT_LT(cpuUsed, 0.3);
    // A new start serves again.
    waiting.Close();
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    EXPECT_EQ(Send(Url), HandoffSendResult::Delivered);
    EXPECT_FALSE(server->HandoffServerFailed());
}

TEST_F(HandoffTest, StaleSocketFileIsReplaced) {
    {
        const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
    }
    EXPECT_EQ(Send(Url), HandoffSendResult::NoServer);
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    EXPECT_EQ(Send(Url), HandoffSendResult::Delivered);
}

TEST(HandoffSocketPath, FitsForEveryAllowedSuffix) {
    const std::string longestFolder = "/run/user/4294967295/vantora-ticker";
    const std::string longestSuffix(HandoffMaxSuffixLength, 'x');
    std::string path;
    EXPECT_TRUE(BuildHandoffSocketPath(longestFolder, longestSuffix, path));
    EXPECT_TRUE(BuildHandoffSocketPath("/tmp/vantora-ticker-4294967295", longestSuffix, path));
    EXPECT_FALSE(BuildHandoffSocketPath(longestFolder, longestSuffix + "x", path));
    EXPECT_FALSE(BuildHandoffSocketPath(longestFolder, "a/b", path));
    // A folder too long for sun_path is refused rather than cut short.
    EXPECT_FALSE(BuildHandoffSocketPath("/" + std::string(100, 'f'), "", path));
}

TEST(GetrandomOAuthState, FreshValuesOfTheRightShape) {
    SchwabGetrandomOAuthStateGenerator generator;
    broker::sensitive::SensitiveString first, second;
    ASSERT_TRUE(generator.GenerateState(first));
    ASSERT_TRUE(generator.GenerateState(second));
    EXPECT_EQ(first.size(), 43u);
    EXPECT_NE(first.view(), second.view());
    EXPECT_EQ(first.view().find_first_of("+/="), std::string_view::npos);
}

// ---- peers of another user, in a child running with that user's id ----

// The child keeps file access as root (fsuid 0) so it can reach the private folder, while its
// socket credentials carry the other user's id.
bool BecomeOtherUser() {
    if (::setresuid(OtherUser, OtherUser, 0) != 0)
        return false;
    ::setfsuid(0);
    return ::setfsuid(static_cast<uid_t>(-1)) == 0 && ::geteuid() == OtherUser;
}

const char* ChildPath() {
    return std::getenv("VANTORA_HANDOFF_CHILD_PATH");
}

TEST(HandoffOtherUserChild, Client) {
    if (ChildPath() == nullptr)
        GTEST_SKIP() << "runs only as a child";
    if (!BecomeOtherUser())
        std::_Exit(ChildSetupFailed);
    RawClient client(ChildPath());
    // 0: refused without a reply, as the server must.
    if (!client.Connected())
        std::_Exit(2);
    // The server may already have dropped the connection, so the send itself can fail.
    client.Send(Request(Url));
    const ssize_t reply = client.Reply();
    std::_Exit(reply == 0 || reply == -1 ? 0 : 1);
}

TEST(HandoffOtherUserChild, Server) {
    if (ChildPath() == nullptr)
        GTEST_SKIP() << "runs only as a child";
    if (!BecomeOtherUser())
        std::_Exit(ChildSetupFailed);
    const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, ChildPath(), sizeof(address.sun_path) - 1);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 1) != 0)
        std::_Exit(1);
    ::close(::open((std::string(ChildPath()) + ".ready").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    // A server that answers like the program; only its user is wrong.
    const int connection = ::accept(listener, nullptr, nullptr);
    pollfd wait{connection, POLLIN, 0};
    if (::poll(&wait, 1, 20000) == 1) {
        unsigned char buffer[HandoffMaxRequestBytes];
        if (::recv(connection, buffer, sizeof(buffer), 0) > 0) {
            unsigned char reply[HandoffReplyBytes];
            BuildHandoffReply(reply);
            ::send(connection, reply, sizeof(reply), MSG_NOSIGNAL);
        }
    }
    std::_Exit(0);
}

TEST_F(HandoffTest, PeersOfAnotherUserAreRefusedOnBothEnds) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    ASSERT_EQ(server->Start(), HandoffStartResult::Running);
    const int client =
        test::RunTestProgramAgain("HandoffOtherUserChild.Client", {"VANTORA_HANDOFF_CHILD_PATH=" + socketPath});
    if (client == ChildSetupFailed)
        GTEST_SKIP() << "this system does not let root switch user ids";
    EXPECT_EQ(client, 0);
    EXPECT_EQ(TakeQuery(), "");
    server->Stop();

    auto child = std::async(std::launch::async, [this] {
        return test::RunTestProgramAgain("HandoffOtherUserChild.Server", {"VANTORA_HANDOFF_CHILD_PATH=" + socketPath});
    });
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socketPath + ".ready"); }));
    EXPECT_EQ(Send(Url), HandoffSendResult::Failed);
    EXPECT_EQ(child.get(), 0);
}

}  // namespace
}  // namespace vantora::platform::linux
