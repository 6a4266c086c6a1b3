/*
 * Resolves a host and port to TCP endpoints away from the caller's thread. ResolveHostAsync packs
 * its inputs into a shared Task; a detached thread runs the optional seam and then Lookup, and
 * Deliver posts the handler back through the poster. Lookup calls getaddrinfo, keeps only IPv4 and
 * IPv6 results, and turns its failure codes into Boost.Asio errors through LookupError.
 */
#include "platform/linux/transport/LinuxHostResolver.h"

#include <boost/asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include <netdb.h>
#include <sys/socket.h>

namespace vantora::platform::linux {
namespace {

// Codes with no closer match become no_recovery. EAI_SYSTEM carries its cause in errno, which is
// read here straight after getaddrinfo returns.
boost::system::error_code LookupError(int result) {
    switch (result) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
        return boost::asio::error::host_not_found;
    case EAI_AGAIN:
        return boost::asio::error::host_not_found_try_again;
    case EAI_SERVICE:
        return boost::asio::error::service_not_found;
    case EAI_MEMORY:
        return boost::asio::error::no_memory;
    case EAI_SYSTEM:
        return {errno, boost::system::system_category()};
    default:
        return boost::asio::error::no_recovery;
    }
}

void Lookup(const std::string& host, const std::string& port, boost::system::error_code& error,
            HostAddresses& addresses) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_ADDRCONFIG asks only for families the machine has an address for. AI_NUMERICSERV requires
    // port to be a number, so no service name is looked up.
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (result != 0) {
        error = LookupError(result);
        return;
    }
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
            boost::asio::ip::tcp::endpoint endpoint;
            // The endpoint takes the raw socket address byte for byte, sized to the entry's own
            // length.
            endpoint.resize(entry->ai_addrlen);
            std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
            addresses.push_back(endpoint);
        }
    }
    ::freeaddrinfo(found);
    // A reply with no IPv4 or IPv6 entry counts as an unknown host, not as success with nothing.
    if (addresses.empty()) {
        error = boost::asio::error::host_not_found;
    }
}

}  // namespace

void ResolveHostAsync(std::string host, std::string port, HostLookupPoster post, HostLookupHandler handler,
                      HostLookupSeam seam) {
    struct Task {
        std::string host;
        std::string port;
        HostLookupPoster post;
        HostLookupHandler handler;
        HostLookupSeam seam;

        void Deliver(boost::system::error_code error, HostAddresses addresses) noexcept {
            try {
                // The handler is moved into the posted work, so it lives only there; when post
                // throws, the catch drops it uncalled.
                post([handler = std::move(handler), error, addresses = std::move(addresses)]() mutable {
                    handler(error, std::move(addresses));
                });
            } catch (...) {
                // The owner is gone or going: nobody waits for this result.
            }
        }
    };
    // Shared so that the detached thread keeps host, port and callbacks alive after this function
    // returns.
    auto task = std::make_shared<Task>(
        Task{std::move(host), std::move(port), std::move(post), std::move(handler), std::move(seam)});
    try {
        std::thread([task] {
            boost::system::error_code error;
            HostAddresses addresses;
            try {
                if (task->seam) {
                    task->seam(task->host);
                }
                Lookup(task->host, task->port, error, addresses);
            } catch (...) {
                // An exception from the seam or the lookup is reported as no_recovery with no
                // addresses.
                error = boost::asio::error::no_recovery;
            }
            task->Deliver(error, std::move(addresses));
        }).detach();
    } catch (...) {
        // No thread: reported on the owner's thread like any failed lookup.
        task->Deliver(boost::asio::error::no_recovery, {});
    }
}

}  // namespace vantora::platform::linux
