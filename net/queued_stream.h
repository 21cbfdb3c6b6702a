#pragma once

// The stream layer under the gateway's protocol layers (Beast's WebSocket,
// OpenSSL): what those layers write joins the connection's own socket
// queue (GatewayConnection::QueueBytes) and their write completes at once,
// so every byte for the socket leaves through that one queue, in order,
// one write at a time, whichever layer made it. Reads go to the socket
// (over TLS, to the stream below) unchanged.
//
// It is the lowest layer the protocol layers see (it has no next_layer), so
// a close of theirs (a timeout) is the connection's own CloseSocket: the
// descriptor is not given up while an output worker writes to it.
//
// For a WebSocket it also ends TCP at once in the closing step, once the
// queue has left: the stream's usual teardown would wait for the peer to
// end TCP (or for TLS close_notify), and the slot with it, so a client that
// keeps TCP open would keep its nickname and room.

#include <boost/asio/append.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/beast/core.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "net/sessions.h"

namespace tarvelon::gateway {

template <class Next>
class QueuedStream {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;
  // What asio's TLS stream asks of the stream below it.
  using lowest_layer_type = typename boost::beast::lowest_layer_type<Next>::socket_type;

  explicit QueuedStream(Next next) : next_(std::move(next)) {}
  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& below() noexcept { return next_; }
  lowest_layer_type& socket() noexcept { return boost::beast::get_lowest_layer(next_).socket(); }
  lowest_layer_type& lowest_layer() noexcept { return socket(); }

  // The connection whose queue takes the writes; the stream is part of it.
  void QueueInto(GatewayConnection* connection) { queue_ = connection; }

  // Over plain TCP the socket is read at once, past the TCP stream's own
  // read operation (its time limit is never set under a slot: the
  // connections keep their own). A read that filled the buffer may have
  // left bytes in the socket; a shorter one took everything there was.
  // The wrapper carries the caller's executor, allocator and cancellation
  // slot, so a per-operation cancellation still reaches the socket.
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if constexpr (kOverTcp) {
      const size_t asked = asio::buffer_size(buffers);
      auto executor = asio::get_associated_executor(handler, get_executor());
      auto allocator = asio::get_associated_allocator(handler);
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto noted = [this, asked, handler = std::forward<Handler>(handler)](
                       const boost::beast::error_code& ec, size_t n) mutable {
        lastReadFull_ = n == asked;
        std::move(handler)(ec, n);
      };
      socket().async_read_some(
          buffers, asio::bind_cancellation_slot(
                       slot, asio::bind_allocator(
                                 allocator, asio::bind_executor(executor, std::move(noted)))));
    } else {
      next_.async_read_some(buffers, std::forward<Handler>(handler));
    }
  }
  // Whether the socket may hold bytes not read yet: false only when the
  // last read over plain TCP was short. Over TLS OpenSSL's buffer is not
  // seen here, so the socket has to be asked.
  bool MayHoldMore() const { return !kOverTcp || lastReadFull_; }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    size_t size = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      asio::const_buffer piece(*it);
      // Counted as output until it has left, like the engine's own text.
      queue_->CountQueued(piece.size());
      queue_->QueueBytes(std::string_view(static_cast<const char*>(piece.data()), piece.size()),
                         piece.size());
      size += piece.size();
    }
    // The rule broken here (the TLS records of a pass, a pong) drops the
    // client as one broken in Write does: Write would find it unwritable
    // and return before its own check.
    if (queue_->overflowed) queue_->DropOverflowed(get_executor());
    asio::post(get_executor(),
               asio::append(std::forward<Handler>(handler), boost::beast::error_code(), size));
  }

  friend void beast_close_socket(QueuedStream& stream) { stream.queue_->CloseSocket(); }
  friend void teardown(boost::beast::role_type, QueuedStream& stream,
                       boost::beast::error_code& ec) {
    stream.queue_->CloseSocket();
    ec = {};
  }
  template <class Handler>
  friend void async_teardown(boost::beast::role_type, QueuedStream& stream, Handler&& handler) {
    GatewayConnection* queue = stream.queue_;
    auto executor = stream.get_executor();
    // WhenSent keeps copies; the handler may only move.
    auto held = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    queue->WhenSent([queue, executor, held] {
      queue->CloseSocket();
      asio::post(executor, asio::append(std::move(*held), boost::beast::error_code()));
    });
  }

 private:
  static constexpr bool kOverTcp = std::is_same_v<Next, boost::beast::tcp_stream>;

  Next next_;
  GatewayConnection* queue_ = nullptr;
  bool lastReadFull_ = true;
};

}  // namespace tarvelon::gateway
