/*
 * Turns a Boost error code into the broker's pair of a number and its words, and folds Beast's and
 * Asio's two time-out codes into ETIMEDOUT with the generic category's text.
 */
#include "platform/linux/transport/LinuxSystemError.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <system_error>

#include "broker/ActiveOperation.h"

namespace vantora::platform::linux {

broker::transport::SystemError SystemErrorOf(const boost::system::error_code& error) {
    if (error == boost::beast::error::timeout || error == boost::asio::error::timed_out) {
        return {ETIMEDOUT, broker::transport::SystemErrorWords(std::generic_category().message(ETIMEDOUT))};
    }
    // Any other code keeps its own value and its own category's message, even when that category
    // is not errno's.
    return {error.value(), broker::transport::SystemErrorWords(error.message())};
}

}  // namespace vantora::platform::linux
