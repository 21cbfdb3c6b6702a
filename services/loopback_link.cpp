/*
 * Runs a TCP listener on the loopback address and at most one current connection to Services.
 * Incoming bytes are gathered into lines and handed to the events; outgoing texts wait in a queue
 * and are written one at a time. Pending handlers share ownership of their Connection, so it
 * outlives Close, and its `detached` flag tells them that the link has moved on. Since an event
 * callback may itself close the link, the flag is tested again after each delivery.
 */
#include "services/loopback_link.h"

#include "core/asio.h"
#include <array>
#include <deque>

#include "core/framing.h"
#include "services/peer_identity.h"

namespace tarvelon {

using asio::ip::tcp;

struct LoopbackLink::Connection {
  Connection(asio::io_context& io, tcp::socket s) : socket(std::move(s)), restFlush(io) {}
  tcp::socket socket;
  LineAssembler assembler;
  asio::steady_timer restFlush;
  // The front text is the one being written and must stay in place until its handler runs; adding
  // to the end of a deque does not move it.
  std::deque<std::string> queue;
  // Includes the text being written, which is subtracted when its write ends.
  size_t queuedBytes = 0;
  bool writing = false;
  bool detached = false;  // no longer the link's connection: close once written
  std::array<char, 16384> buffer{};
};

LoopbackLink::LoopbackLink(asio::io_context& io, uint16_t port, Events events)
    : io_(io), port_(port), events_(std::move(events)), acceptRetry_(io) {}

LoopbackLink::~LoopbackLink() {
  // Comes first so that handlers still pending when the sockets close no longer reach this object.
  life_.End();
  asio::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  if (connection_) connection_->socket.close(ignored);
}

bool LoopbackLink::Listen(std::string& error) {
  // Only the Listening state returns early. Called while connected, or after the peer has closed,
  // this drops the present connection and opens a new listener.
  if (state_ == State::Listening) return true;
  Close();
  asio::error_code ec;
  tcp::acceptor acceptor(io_);
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Port 0 lets the system choose a port. The number is kept, so a later Listen binds the same one
  // again.
  if (!ec && port_ == 0) {
    tcp::endpoint bound = acceptor.local_endpoint(ec);
    if (!ec) port_ = bound.port();
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  acceptor_.emplace(std::move(acceptor));
  state_ = State::Listening;
  Accept();
  return true;
}

void LoopbackLink::Close() {
  asio::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  acceptor_.reset();
  acceptRetry_.cancel();
  if (connection_) {
    connection_->detached = true;
    connection_->restFlush.cancel();
    // With a write under way the socket stays open until the queue has gone out, and Write closes
    // it then. Abort is the way to drop what is queued.
    if (!connection_->writing) connection_->socket.close(ignored);
    connection_.reset();
  }
  state_ = State::Closed;
}

void LoopbackLink::Abort() {
  // Close empties connection_, so a copy is needed to reach the socket afterwards.
  std::shared_ptr<Connection> connection = connection_;
  Close();
  // A write under way ends with an error and releases what it held.
  asio::error_code ignored;
  if (connection) connection->socket.close(ignored);
}

bool LoopbackLink::Send(std::string_view text) {
  // Without a connection, or once the peer has closed, the text is dropped and the result is still
  // true; false means only that the queue limit was passed.
  if (state_ != State::Connected || !connection_) return true;
  // A limit of 0 means none. With a limit of 1000 and 900 bytes queued, 100 more are accepted and
  // 101 end the connection.
  if (queueLimit_ != 0 && connection_->queuedBytes + text.size() > queueLimit_) {
    Abort();
    return false;
  }
  connection_->queuedBytes += text.size();
  connection_->queue.emplace_back(text);
  // When a write is already running, its handler takes the new text from the queue, so two writes
  // never overlap on one socket.
  if (!connection_->writing) Write(connection_);
  return true;
}

void LoopbackLink::Accept() {
  tcp::acceptor* acceptor = &*acceptor_;
  acceptor->async_accept(life_.Guard([this, acceptor](const asio::error_code& ec,
                                                      tcp::socket socket) {
    if (!acceptor_ || &*acceptor_ != acceptor) return;
    if (ec) {
      if (ec == asio::error::operation_aborted) return;
      const std::string text = "The Services link on port " + std::to_string(port_) +
                               " could not accept a connection: " + ec.message();
      if (connection_) {
        // The link goes on and the port stays bound; the next accept waits
        // a moment (out of descriptors, an accept at once would fail again).
        events_.refused(text);
        acceptRetry_.expires_after(std::chrono::seconds(1));
        acceptRetry_.async_wait(life_.Guard([this, acceptor](const asio::error_code& waited) {
          if (!waited && acceptor_ && &*acceptor_ == acceptor) Accept();
        }));
        return;
      }
      // The supervision opens the listener again.
      events_.alert(text);
      Close();
      return;
    }
    OnAccepted(std::move(socket));
  }));
}

void LoopbackLink::Refuse(tcp::socket& socket, std::string_view why) {
  asio::error_code ec;
  // The address has to be read before the socket is closed.
  tcp::endpoint peer = socket.remote_endpoint(ec);
  std::string who = ec ? std::string("an unknown peer")
                       : peer.address().to_string() + ":" + std::to_string(peer.port());
  socket.close(ec);
  events_.refused("A connection to the Services link on port " + std::to_string(port_) +
                  " from " + who + " was refused: " + std::string(why));
}

void LoopbackLink::OnAccepted(tcp::socket socket) {
  // The listener goes on listening in every case: while it is bound, no
  // other program can bind the port and wait there for Services.
  if (connection_) {
    Refuse(socket, "the link is already connected.");
    Accept();
    return;
  }
  if (!IsPeerOwnUser(socket)) {
    Refuse(socket, "it does not belong to this server's user.");
    Accept();
    return;
  }
  asio::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  connection_ = std::make_shared<Connection>(io_, std::move(socket));
  state_ = State::Connected;
  Read(connection_);
  Accept();
  // Raised last, when reading and accepting are both under way, so a callback that closes the link
  // finds both there to be stopped.
  events_.accepted();
}

void LoopbackLink::Read(const std::shared_ptr<Connection>& connection) {
  connection->socket.async_read_some(
      asio::buffer(connection->buffer),
      life_.Guard([this, connection](const asio::error_code& ec, size_t n) {
        if (connection->detached) return;
        if (ec == asio::error::eof) {
          // Hands on a last line that came without its line end before the closing is reported.
          DeliverRest(connection);
          if (connection->detached) return;
          // The connection object is kept, so newcomers are refused until Close or Listen clears
          // it.
          state_ = State::PeerClosed;
          events_.peerClosed();
          return;
        }
        if (ec) {
          Fail(connection, ec);
          return;
        }
        // A read can end in the middle of a line: "PONG\r\nOPE" delivers "PONG\r\n" and keeps
        // "OPE" for the next read.
        std::string complete =
            connection->assembler.Feed(std::string_view(connection->buffer.data(), n));
        if (!complete.empty()) events_.arrival(complete);
        if (connection->detached) return;
        // An overlong rest is delivered as it is, so a peer that sends no line end cannot make the
        // buffer grow without bound.
        if (connection->assembler.RestSize() > kMaxUnfinishedLine) DeliverRest(connection);
        if (connection->detached) return;
        if (connection->assembler.HasRest()) {
          ArmRestFlush(connection);
        } else {
          connection->restFlush.cancel();
        }
        if (state_ == State::Connected) Read(connection);
      }));
}

void LoopbackLink::DeliverRest(const std::shared_ptr<Connection>& connection) {
  if (!connection->assembler.HasRest()) return;
  events_.arrival(connection->assembler.TakeRest());
}

void LoopbackLink::ArmRestFlush(const std::shared_ptr<Connection>& connection) {
  // Setting a new expiry cancels the wait before it, whose handler then gets an error and returns.
  // The time thus counts from the latest read that left a rest.
  connection->restFlush.expires_after(std::chrono::milliseconds(kUnfinishedLineWaitMs));
  connection->restFlush.async_wait(life_.Guard([this, connection](const asio::error_code& ec) {
    if (ec || connection->detached) return;
    DeliverRest(connection);
  }));
}

void LoopbackLink::Write(const std::shared_ptr<Connection>& connection) {
  if (connection->queue.empty()) {
    connection->writing = false;
    // The queue of a connection given up by Close has now gone out, so its socket can be closed.
    if (connection->detached) {
      asio::error_code ignored;
      connection->socket.close(ignored);
    }
    return;
  }
  connection->writing = true;
  // Once the link is gone the handler does nothing; the connection it held
  // closes its socket as it goes.
  asio::async_write(connection->socket, asio::buffer(connection->queue.front()),
                    life_.Guard([this, connection](const asio::error_code& ec, size_t) {
                      asio::error_code ignored;
                      // Has to precede the pop, which destroys the text whose size is needed.
                      connection->queuedBytes -= connection->queue.front().size();
                      connection->queue.pop_front();
                      if (ec) {
                        connection->queue.clear();
                        // Cleared before Fail, because Close leaves the socket open for as long as
                        // a write seems to be under way.
                        connection->writing = false;
                        if (connection->detached) {
                          connection->socket.close(ignored);
                          return;
                        }
                        Fail(connection, ec);
                        return;
                      }
                      Write(connection);
                    }));
}

void LoopbackLink::Fail(const std::shared_ptr<Connection>& connection,
                        const asio::error_code& ec) {
  // A broken connection can fail in both its read and its write. The first failure clears
  // connection_, so the second stops here and the error is reported once.
  if (connection != connection_) return;
  // Closed before the event is raised, so the callback finds the link in the Closed state and can
  // call Listen at once.
  Close();
  events_.error(ec.value(), ec.message());
}

}  // namespace tarvelon
