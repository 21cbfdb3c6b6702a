/*
 * Routes slot calls to the external connection in the slot's table entry, or to the socket
 * transport when that entry is empty. External connections come in through Offer, where the
 * engine's acceptance leads to Bind; TCP requests come through OnConnectionRequest, wrapped so
 * that acceptance first clears the entry. Input of both kinds meets in OnArrival, which caps lines
 * before the engine sees them. Output for external connections collects in held_ until a posted
 * FlushExternal or a DropExternal hands it on. SetSockets has to come first, since sockets_ starts
 * out null.
 */
#include "net/transport_mux.h"

#include "core/framing.h"

namespace tarvelon {

// The request of an external connection, answered by the engine's routing.
class TransportMux::ExternalPending : public PendingConnection {
 public:
  ExternalPending(TransportMux& mux, std::shared_ptr<ExternalConnection> connection)
      : mux_(mux), connection_(std::move(connection)) {}
  const std::string& PeerAddress() const override { return connection_->peerAddress; }
  uint16_t PeerPort() const override { return connection_->peerPort; }
  bool AcceptInto(const ConnectionId& id) override {
    // Slots count from 1, and 0 means no slot. Nothing is bound here, so unless the engine then
    // refuses, Offer closes the connection.
    if (id.slot < 1) return false;
    mux_.Bind(connection_, id);
    return true;
  }
  void Refuse(std::string line) override {
    refused_ = true;
    // Written directly, not through Send: the connection has no slot by which Send could find it.
    connection_->Write(MakeText(std::move(line)));
    connection_->Close();
  }
  bool refused() const { return refused_; }

 private:
  TransportMux& mux_;
  std::shared_ptr<ExternalConnection> connection_;
  bool refused_ = false;
};

// A TCP connection's request: taking a slot ends an external one left on it.
class TransportMux::SocketPending : public PendingConnection {
 public:
  SocketPending(TransportMux& mux, Side side, PendingConnection& inner)
      : mux_(mux), side_(side), inner_(inner) {}
  const std::string& PeerAddress() const override { return inner_.PeerAddress(); }
  uint16_t PeerPort() const override { return inner_.PeerPort(); }
  bool AcceptInto(const ConnectionId& id) override {
    // Find prefers the external entry, so one left here would go on receiving the output meant for
    // the new TCP connection.
    mux_.DropExternal(side_, id.slot);
    return inner_.AcceptInto(id);
  }
  void Refuse(std::string line) override { inner_.Refuse(std::move(line)); }

 private:
  TransportMux& mux_;
  Side side_;
  PendingConnection& inner_;
};

bool TransportMux::Offer(const std::shared_ptr<ExternalConnection>& connection) {
  ExternalPending pending(*this, connection);
  // The engine has to answer before this call returns, as pending lives on this stack. Acceptance
  // shows in the slot that Bind set through the id.
  engine_.OnConnectionRequest(connection->side(), pending);
  if (connection->slot() != 0) return true;
  if (!pending.refused()) connection->Close();  // neither accepted nor refused
  return false;
}

void TransportMux::Bind(const std::shared_ptr<ExternalConnection>& connection,
                        const ConnectionId& id) {
  auto& table = id.side == Side::Chat ? chatSlots_ : dirSlots_;
  // Slot 5 on an empty table makes six entries; index 0 stays unused.
  if (static_cast<int>(table.size()) <= id.slot) table.resize(id.slot + 1);
  DropExternal(id.side, id.slot);
  sockets_->Close(id.side, id.slot);  // a TCP connection left on the slot
  // Stored only after both closes, or DropExternal would end the newcomer itself.
  table[id.slot] = connection;
  connection->id = id;
}

void TransportMux::DropExternal(Side side, int slot) {
  auto& table = side == Side::Chat ? chatSlots_ : dirSlots_;
  if (slot < 1 || slot >= static_cast<int>(table.size()) || !table[slot]) return;
  // Moving the pointer out empties the entry before any callback can run, so a nested call finds
  // no external connection to drop twice. The local pointer keeps the connection alive until
  // Close.
  std::shared_ptr<ExternalConnection> connection = std::move(table[slot]);
  connection->LeaveSlot();
  FlushExternal();  // what was sent before the close goes out first
  connection->Close();
}

void TransportMux::FlushExternal() {
  flushPosted_ = false;
  if (handingOn_) return;  // a Write that ended its connection: the loop below goes on
  handingOn_ = true;
  // Handing on may lead to more output (an overflow sends QUIT lines), which
  // goes out in a round of its own.
  while (!held_.empty()) {
    // Output sent during the loop lands in held_, not in the vector being walked. If writing A
    // makes the engine send Q, Q waits for the next round.
    handing_.swap(held_);
    for (auto& held : handing_) held.connection->Write(held.text);
    handing_.clear();
  }
  handingOn_ = false;
}

ExternalConnection* TransportMux::Find(Side side, int slot) const {
  const auto& table = side == Side::Chat ? chatSlots_ : dirSlots_;
  if (slot < 1 || slot >= static_cast<int>(table.size())) return nullptr;
  return table[slot].get();
}

ExternalConnection* TransportMux::Current(const ConnectionId& id) const {
  ExternalConnection* connection = Find(id.side, id.slot);
  // The whole id is compared, not just the slot, because the slot may have a new holder by the
  // time a late report comes in.
  return connection && connection->id == id ? connection : nullptr;
}

void TransportMux::Arrive(const ConnectionId& id, std::string_view text, size_t byteCount) {
  if (Current(id)) OnArrival(id.side, id.slot, text, byteCount);
}

void TransportMux::OnArrival(Side side, int slot, std::string_view text, size_t byteCount) {
  int cuts = CapLines(text, capped_, lineLength_);
  // Without a cut the text goes on as it came. With one, the engine gets the shortened text, but
  // byteCount remains the number received.
  if (cuts == 0) return engine_.OnArrival(side, slot, text, byteCount);
  // Taken out of the member so that an arrival nested in the engine call can't overwrite the text
  // being read; it goes back afterwards for its capacity.
  std::string capped = std::move(capped_);
  engine_.OnArrival(side, slot, capped, byteCount);
  // The answers only while the same connection still holds the slot.
  while (cuts-- > 0 && IsConnected(side, slot)) engine_.OnInputTooLong(side, slot);
  capped_ = std::move(capped);
}

// The ends of an external connection: the engine hears the reason while the
// connection still holds its slot (and releases it, which closes it after
// what was held for it); one the engine left on its slot is ended here.
void TransportMux::PeerClosed(const ConnectionId& id) {
  if (Current(id)) engine_.OnPeerClosed(id.side, id.slot);
  if (Current(id)) DropExternal(id.side, id.slot);
}

void TransportMux::Failed(const ConnectionId& id, int number, const std::string& description) {
  if (Current(id)) engine_.OnSocketError(id.side, id.slot, number, description);
  if (Current(id)) DropExternal(id.side, id.slot);
}

void TransportMux::SendQueueExceeded(const ConnectionId& id) {
  if (!Current(id)) return;
  // The reverse order of PeerClosed: the entry is emptied before the engine hears of the overflow.
  DropExternal(id.side, id.slot);
  engine_.OnSendQueueExceeded(id.side, id.slot);
}

bool TransportMux::Listen(Side side, uint16_t port, std::string& error) {
  if (!sockets_->Listen(side, port, error)) return false;
  listenerProblem_.clear();
  // A failure of the extra listeners doesn't fail Listen; its reason stays in listenerProblem_.
  if (side == Side::Chat && hook_) hook_->OpenListeners(listenerProblem_);
  return true;
}

void TransportMux::StopListening(Side side) {
  sockets_->StopListening(side);
  if (side == Side::Chat && hook_) hook_->CloseListeners();
}

void TransportMux::Send(Side side, int slot, SharedText text) {
  if (Find(side, slot)) {
    const auto& table = side == Side::Chat ? chatSlots_ : dirSlots_;
    // Holds the connection, not the slot number, so the text can't reach a later holder of the
    // slot.
    held_.push_back({table[slot], std::move(text)});
    if (!flushPosted_) {
      // Three sends before the flush runs make three held texts but one posted flush.
      flushPosted_ = true;
      asio::post(io_, life_.Guard([this] { FlushExternal(); }));
    }
  } else {
    sockets_->Send(side, slot, std::move(text));
  }
}

void TransportMux::Close(Side side, int slot) {
  if (Find(side, slot)) {
    DropExternal(side, slot);
  } else {
    sockets_->Close(side, slot);
  }
}

void TransportMux::SetReading(Side side, int slot, bool enabled) {
  if (ExternalConnection* connection = Find(side, slot)) {
    connection->SetReading(enabled);
  } else {
    sockets_->SetReading(side, slot, enabled);
  }
}

bool TransportMux::IsConnected(Side side, int slot) const {
  return Find(side, slot) ? true : sockets_->IsConnected(side, slot);
}

std::string TransportMux::LocalAddress(Side side, int slot) const {
  // An external connection answers from the fields its owner filled in; an empty or out-of-range
  // slot is passed to the sockets. The three getters below do the same.
  const ExternalConnection* connection = Find(side, slot);
  return connection ? connection->localAddress : sockets_->LocalAddress(side, slot);
}

std::string TransportMux::PeerAddress(Side side, int slot) const {
  const ExternalConnection* connection = Find(side, slot);
  return connection ? connection->peerAddress : sockets_->PeerAddress(side, slot);
}

uint16_t TransportMux::PeerPort(Side side, int slot) const {
  const ExternalConnection* connection = Find(side, slot);
  return connection ? connection->peerPort : sockets_->PeerPort(side, slot);
}

std::string TransportMux::HostName(Side side, int slot) const {
  const ExternalConnection* connection = Find(side, slot);
  return connection ? connection->hostName : sockets_->HostName(side, slot);
}

void TransportMux::OnConnectionRequest(Side side, PendingConnection& pending) {
  SocketPending wrapped(*this, side, pending);
  engine_.OnConnectionRequest(side, wrapped);
}

}  // namespace tarvelon
