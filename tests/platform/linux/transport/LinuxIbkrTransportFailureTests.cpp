// The TWS socket thread when memory or threads run out. Each case runs in a child process, whose limits
// and failing allocator touch nothing else; an abort there fails the case instead of the suite.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "broker/ibkr/RecordingIbkrSink.h"
#include "broker/ibkr/tws/TwsFraming.h"
#include "platform/linux/transport/LinuxIbkrMarketDataTransport.h"
#include "platform/linux/transport/LoopbackListener.h"
#include "support/FakeIbGateway.h"
#include "support/ResidentMemory.h"

namespace {

// Allocations at least this large fail, and from then on every allocation of the thread that made one:
// memory that has run out.
std::atomic<std::size_t> failFrom{SIZE_MAX};
thread_local bool exhausted = false;

void* Allocate(std::size_t size) {
    if (exhausted || size >= failFrom.load(std::memory_order_relaxed)) {
        exhausted = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace vantora::platform::linux {
namespace {

using test::RecordingIbkrSink;

// A child process that runs `body` and must exit with 0 within 30 s; `ready` tells the parent that
// the body reached the point the parent waits for.
class Child {
public:
    explicit Child(const std::function<bool(const std::function<void()>& ready)>& body) {
        if (::pipe(pipe_) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::alarm(30);
            ::close(pipe_[0]);
            const bool passed = body([this] { [[maybe_unused]] const auto written = ::write(pipe_[1], "r", 1); });
            ::_exit(passed ? 0 : 1);
        }
        ::close(pipe_[1]);
    }
    ~Child() { ::close(pipe_[0]); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool WaitUntilReady() {
        char byte = 0;
        return pid_ > 0 && ::read(pipe_[0], &byte, 1) == 1;
    }
    void ExpectPassed() {
        ASSERT_GT(pid_, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
        ASSERT_FALSE(WIFSIGNALED(status)) << "the child ended with signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

[[maybe_unused]] bool PumpUntil(broker::IbkrMarketDataTransport& transport, const RecordingIbkrSink& sink,
                                const std::string& event) {
    while (!sink.Has(event)) {
        transport.WaitForSignal();
        transport.ProcessMessages();
    }
    return true;
}

// A frame too large for what memory is left arrives while the handshake runs: the connect fails.
TEST(LinuxIbkrTransportFailure, ASocketThreadOutOfMemoryLosesTheConnection) {
#if defined(VANTORA_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's allocator stands in for the failing one";
#else
    test::FakeIbGateway gateway(test::FakeIbGatewayOptions{.answerHandshake = false});
    std::string header;
    broker::AppendBigEndian32(15 * 1024 * 1024, header);
    Child child([&](const std::function<void()>& ready) {
        RecordingIbkrSink sink;
        auto transport = CreateLinuxIbkrMarketDataTransport(sink);
        if (!transport->Connect(gateway.Settings())) {
            return false;
        }
        failFrom = 8 * 1024 * 1024;
        ready();
        PumpUntil(*transport, sink, "error -1 502");
        return sink.Events() == std::vector<std::string>{"error -1 502"} && !transport->IsConnected();
    });
    // The gateway runs in this process, so the frame is sent from here.
    ASSERT_TRUE(child.WaitUntilReady());
    gateway.SendRaw(header);
    gateway.Flood(std::string(64 * 1024, '\0'), 15 * 16);
    child.ExpectPassed();
#endif
}

// No thread for the socket: the connect fails with 502 and nothing else happens.
TEST(LinuxIbkrTransportFailure, ASocketThreadThatCannotStartIsAFailedConnect) {
#if defined(VANTORA_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers' runtimes need the address space this case takes away";
#else
    test::SilentListener listener(8);
    Child child([&](const std::function<void()>&) {
        // Every new thread asks for a stack larger than the address space left.
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, std::size_t{1} << 30);
        pthread_setattr_default_np(&attributes);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::size_t pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%zu", &pages) != 1) {
            return false;
        }
        std::fclose(statm);
        limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + 256 * 1024 * 1024;
        setrlimit(RLIMIT_AS, &limit);

        RecordingIbkrSink sink;
        auto transport = CreateLinuxIbkrMarketDataTransport(sink);
        const bool connected = transport->Connect(broker::IbkrConnectionSettings{"127.0.0.1", listener.Port(), 17});
        return !connected && sink.Events() == std::vector<std::string>{"error -1 502"} && !transport->IsConnected();
    });
    child.ExpectPassed();
#endif
}

}  // namespace
}  // namespace vantora::platform::linux
