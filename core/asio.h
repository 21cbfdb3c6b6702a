#pragma once

// The one way into Boost.Asio: the engine and its programs write `asio::`
// and `asio::error_code`, whichever Asio distribution is underneath.

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace boost::asio {
using error_code = boost::system::error_code;
}  // namespace boost::asio

namespace asio = boost::asio;
