#pragma once

// Shared pieces of the fuzz targets: a transport that records what the engine
// does with each slot, an engine built on it in a scratch folder, Services
// hooks driven by the input, and the checks of the engine's invariants.
// Nothing here links gtest; a broken invariant aborts with a message.

#include "core/asio.h"
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine.h"
#include "core/connection_id.h"
#include "core/transport.h"

namespace tarvelon::fuzz {

// Aborts the run with a message (libFuzzer then saves the input).
[[noreturn]] void Fail(const std::string& what);

// A scratch folder under /dev/shm, made once per process, whose logs go to
// /dev/null (the targets must not fill a disk).
const std::string& ScratchFolder();
// Writes settings files for small tables into the scratch folder.
void WriteSmallSettings(int16_t maxChat, int16_t maxDir, int16_t maxRooms);
void WriteFile(const std::string& name, std::string_view bytes);

// Slots 1..limit exist; a slot is connected from its accept until either side
// closes it. Any call naming a slot outside 1..limit fails the run.
class FuzzTransport : public Transport {
 public:
  FuzzTransport(int chatLimit, int dirLimit) : chatLimit_(chatLimit), dirLimit_(dirLimit) {}

  bool Listen(Side, uint16_t, std::string&) override { return true; }
  void StopListening(Side) override {}
  uint16_t ListeningPort(Side) const override { return 0; }
  void Send(Side side, int slot, SharedText text) override;
  void Close(Side side, int slot) override;
  bool IsConnected(Side side, int slot) const override;
  void SetReading(Side side, int slot, bool) override { CheckSlot(side, slot, "SetReading"); }
  std::string LocalAddress(Side, int) const override { return "127.0.0.1"; }
  std::string PeerAddress(Side, int) const override { return "127.0.0.1"; }
  uint16_t PeerPort(Side, int) const override { return 40000; }
  std::string HostName(Side, int) const override { return ""; }

  void Attach(Side side, int slot);
  // The connected slots set as a copy of Connected() had them.
  void Restore(std::set<int> chat, std::set<int> dir) {
    chat_ = std::move(chat);
    dir_ = std::move(dir);
  }
  const std::set<int>& Connected(Side side) const {
    return side == Side::Chat ? chat_ : dir_;
  }
  size_t bytesSent() const { return bytesSent_; }

 private:
  void CheckSlot(Side side, int slot, const char* what) const;
  int chatLimit_;
  int dirLimit_;
  std::set<int> chat_;
  std::set<int> dir_;
  size_t bytesSent_ = 0;
};

// A connection request as the network makes it.
class FuzzPending : public PendingConnection {
 public:
  FuzzPending(FuzzTransport& transport, Side side) : transport_(transport), side_(side) {}
  const std::string& PeerAddress() const override { return address_; }
  uint16_t PeerPort() const override { return 40000; }
  bool AcceptInto(const ConnectionId& id) override;
  void Refuse(std::string line) override { refusal = std::move(line); }
  std::string refusal;
  int slot = 0;

 private:
  FuzzTransport& transport_;
  Side side_;
  std::string address_ = "127.0.0.1";
};

// Stands in for the Services links: client events go to the real client
// events of the engine, messages to Services are kept, and whether Services
// is reachable is up to the input.
class FuzzServicesHooks : public ServicesHooks {
 public:
  explicit FuzzServicesHooks(ServicesLink& link) : link_(link) {}
  void ClientConnected(int slot) override { link_.ClientConnected(slot); }
  void ClientDisconnected(int slot) override { link_.ClientDisconnected(slot); }
  void ClientRoomChanged(int slot) override { link_.ClientRoomChanged(slot); }
  void ClientNickChanged(int slot) override { link_.ClientNickChanged(slot); }
  bool ClientListed(int slot) const override { return link_.ClientListed(slot); }
  void SendToServices(std::string_view message) override { toServices += message.size(); }
  void SendToPipe(std::string_view message) override { toPipe += message.size(); }
  bool ServicesAvailable() const override { return available; }
  bool ControlLinkConnected() const override { return controlConnected; }

  bool available = false;
  bool controlConnected = false;
  size_t toServices = 0;
  size_t toPipe = 0;

 private:
  ServicesLink& link_;
};

// A whole engine on the fuzz transport, started as the programs start it,
// with its service running. The debug trace is dropped.
struct FuzzEngine {
  static constexpr int kChatSlots = 6;
  static constexpr int kDirSlots = 4;
  static constexpr int kRooms = 4;

  FuzzEngine();
  ~FuzzEngine();
  Server& server() { return engine->server(); }

  asio::io_context io;
  FuzzTransport transport{kChatSlots, kDirSlots};
  std::unique_ptr<Engine> engine;
  std::unique_ptr<FuzzServicesHooks> hooks;
  // Stop Service clears the slots without client events, so the rows of the
  // connected-clients list stay behind for these slots (as designed).
  std::set<int> rowsLeftByStop;

  // A new connection on a side, routed by the server; the slot or 0.
  int Connect(Side side);
  void Drain() {
    io.poll();
    io.restart();
  }
  // Engine::ResetTo `state`, the Services hooks unreachable and their
  // counters at zero.
  void ResetTo(ServerState state);
};

// The engine of this process: built on the first call; on every later one
// reset to the state of an engine that was only started, then checked
// against that engine. Building an engine per input costs far more than the
// input itself.
FuzzEngine& ResetEngine();

// The invariants of rooms and slots; fails the run when one does not hold.
void CheckInvariants(FuzzEngine& e, std::string_view after);
// A reset engine equals a fresh one: the same tables, settings and counts,
// no connection, no row, and none of `names` (the nicknames and room names
// it held before the reset) found by an index.
void CheckSameAsFresh(FuzzEngine& reset, FuzzEngine& fresh, const std::set<std::string>& names);

// One event of the engine's input language (see engine_fuzz.cpp), then the
// invariants; a script is events one per line.
void RunEvent(FuzzEngine& e, std::string_view event);
void RunScript(FuzzEngine& e, std::string_view script, int maxEvents);

// Two rooms, four chat clients of three dialects (three in rooms, one not),
// two directory clients.
void Populate(FuzzEngine& e);
// The engine of this process as Populate leaves a fresh one: populated on the
// first call; on later calls reset (ResetEngine), then given the populated
// tables, connections and rows back, which is much quicker than replaying.
FuzzEngine& PopulatedEngine();

}  // namespace tarvelon::fuzz
