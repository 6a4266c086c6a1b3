#pragma once

#include <boost/system/error_code.hpp>

#include "broker/AsyncOperation.h"

namespace vantora::platform::linux {

// What a failure text carries: errno or the Asio/OpenSSL value with its category's words; a timeout
// is ETIMEDOUT.
broker::transport::SystemError SystemErrorOf(const boost::system::error_code& error);

}  // namespace vantora::platform::linux
