#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <string>
#include <vector>

namespace vantora::platform::linux {

using HostAddresses = std::vector<boost::asio::ip::tcp::endpoint>;
// Hands work to the owner's I/O thread; false once that thread stops.
using HostLookupPoster = std::function<bool(std::function<void()>)>;
using HostLookupHandler = std::function<void(const boost::system::error_code&, HostAddresses)>;
// Runs on the lookup's thread before the lookup itself; tests use it to hold a lookup.
using HostLookupSeam = std::function<void(const std::string& host)>;

// Looks a host up on a detached thread of its own, so an owner that stops never waits for a lookup
// (getaddrinfo cannot be interrupted): a lookup still running is abandoned and its result is dropped
// when the poster refuses it. The handler runs on the owner's I/O thread.
void ResolveHostAsync(std::string host, std::string port, HostLookupPoster post, HostLookupHandler handler,
                      HostLookupSeam seam);

}  // namespace vantora::platform::linux
