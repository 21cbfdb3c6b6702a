// What keeps hostile and broken clients from taking the server: the limit of
// connections per address, the registration and idle timeouts, the flood
// control of every client of both servers, and the rooms nobody joins. None
// of it changes what a client within the limits sees.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "core/command_table.h"
#include "core/framing.h"
#include "core/server.h"

namespace tarvelon {

namespace {
// Serves twice: the spacing of the timeout sweeps and the longest wait between two guard ticks.
constexpr int64_t kSweepIntervalMs = 1000;
// Floor for the tick, so a high flood rate cannot make the timer spin.
constexpr int64_t kShortestFloodTickMs = 10;

const char* ServerName(Side side) { return side == Side::Chat ? "Chat Server" : "Directory Server"; }
}  // namespace

// Milliseconds on the steady clock, the clock guardTimer_ runs on, so ArmGuard can turn such a
// value straight back into a time point. A change of the wall clock moves no timeout.
int64_t Server::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

KeepaliveSettings Server::ClientKeepalive() const {
  return {extended_.keepaliveIdle, extended_.keepaliveInterval, extended_.keepaliveCount};
}

// --- Connections per address ------------------------------------------------------

void Server::RefuseOverLimit(Side side, PendingConnection& pending) {
  const std::string& address = pending.PeerAddress();
  pending.Refuse("ERROR :Closing Link: nickname[" + address +
                 "]: Too many connections from your address\r\n");
  // The client gets its refusal each time; only the alert is held to what ShouldAlert lets
  // through.
  if (addressLimits_.ShouldAlert(address, NowMs())) {
    LogAlert("A client could not connect: Too many connections from " + address + " [" +
             ServerName(side) + "]");
  }
}

// --- The guard timer ----------------------------------------------------------------

int64_t Server::GuardIntervalMs() const {
  // With nobody over budget the sweep interval is enough. The rate is tested here too, because it
  // is the divisor below.
  if ((!chatFlood_.AnyOver() && !dirFlood_.AnyOver()) || extended_.floodRate <= 0) {
    return kSweepIntervalMs;
  }
  // The time one token takes to come back: a rate of 4 gives 250 ms, while 200 gives 5 ms and is
  // raised to 10.
  auto perToken = static_cast<int64_t>(1000.0 / extended_.floodRate);
  return std::clamp(perToken, kShortestFloodTickMs, kSweepIntervalMs);
}

// Keeps one pending wait, due at the earliest time asked for. A later request is dropped, since
// GuardTick arms the timer again itself; an earlier one moves the timer forward.
void Server::ArmGuard(int64_t dueMs) {
  if (!st.ServiceRunning) return;
  if (guardArmed_ && guardDueMs_ <= dueMs) return;
  guardArmed_ = true;
  guardDueMs_ = dueMs;
  // Setting a new expiry cancels the pending wait, whose handler then runs with an error and
  // returns. It must leave guardArmed_ alone, as the flag by then belongs to the new wait.
  guardTimer_.expires_at(
      asio::steady_timer::time_point(std::chrono::milliseconds(dueMs)));
  guardTimer_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    if (ec) return;  // moved to an earlier time, or the service stopped
    // Cleared before the tick: otherwise ArmGuard at the end of GuardTick would see an armed timer
    // with an earlier due time and return, and the guard would stop for good.
    guardArmed_ = false;
    GuardTick();
  }));
}

void Server::GuardTick() {
  const int64_t now = NowMs();
  HandHeldLinesBack(Side::Chat, now);
  HandHeldLinesBack(Side::Directory, now);
  // Flood ticks can come every 10 ms, but the sweeps over the whole tables keep to their own
  // interval.
  if (now >= nextSweepMs_) {
    SweepTimeouts(now);
    SweepUnjoinedRooms(now);
    addressLimits_.PruneAlerts(now);
    nextSweepMs_ = now + kSweepIntervalMs;
  }
  // Whichever comes first: at 5000 with the next sweep at 6000 and 250 ms per token, the timer is
  // due at 5250.
  ArmGuard(std::min(nextSweepMs_, now + GuardIntervalMs()));
}

// --- Timeouts -------------------------------------------------------------------------

void Server::SweepTimeouts(int64_t nowMs) {
  // Widened before the multiplication, so a large number of seconds cannot overflow an int. Zero
  // or less turns the timeout off.
  const int64_t registration = int64_t{extended_.registrationTimeout} * 1000;
  if (registration > 0) {
    // Slots count from 1, so the last valid index is the size less one; an empty vector gives -1
    // and the loop does not run.
    const int limit = std::min<int>(st.ChatLimit(), static_cast<int>(chatSinceMs_.size()) - 1);
    for (int slot = 1; slot <= limit; ++slot) {
      const ClientRecord& c = std::as_const(st.ChatClients)[slot];
      // From the connection's start until registration is over, whatever
      // was sent meanwhile (replies, refused nicknames, a NICK without PONG).
      if (c.InUse && !c.Registered && nowMs - chatSinceMs_[slot] >= registration) {
        CloseWithError(Side::Chat, slot, "Registration timed out");
      }
    }
  }
  const int64_t idle = int64_t{extended_.directoryIdleTimeout} * 1000;
  if (idle > 0) {
    const int limit = std::min<int>(st.DirLimit(), static_cast<int>(dirHeardMs_.size()) - 1);
    for (int slot = 1; slot <= limit; ++slot) {
      // OnArrival renews dirHeardMs_ with whatever arrives, so only a silent connection reaches
      // the limit.
      if (std::as_const(st.DirClients)[slot].InUse && nowMs - dirHeardMs_[slot] >= idle) {
        CloseWithError(Side::Directory, slot, "Idle timeout");
      }
    }
  }
}

// The order matters: the line is built from the slot's record and queued while the connection is
// still up, and only then is the slot released.
void Server::CloseWithError(Side side, int slot, const std::string& reason) {
  ClientRecord& c = side == Side::Chat ? st.ChatClients[slot] : st.DirClients[slot];
  // A chat nickname counts once it is accepted; until then the line says "nickname", as the
  // refusals before a slot do.
  const bool named = side == Side::Chat ? c.NickAccepted : !c.NickName.empty();
  const std::string line = "ERROR :Closing Link: " +
                           (named ? c.NickName : std::string("nickname")) + "[" +
                           c.IPAddress + "]: " + reason + "\r\n";
  LogAlert("Client " + std::to_string(slot) + " of the " +
           (side == Side::Chat ? "chat" : "directory") + " server was disconnected: " + reason);
  if (side == Side::Chat) {
    SendToChatClient(line, slot);
  } else {
    SendToDirClient(line, slot);
  }
  ReleaseGoneClient(side, slot, reason);
}

// --- Flood control -------------------------------------------------------------------

bool Server::FloodApplies(Side side, int slot) const {
  // Looked up afresh for each line, so a client that becomes staff, or a reload that sets the rate
  // to 0, takes effect even on lines already held.
  const ClientRecord& c = side == Side::Chat ? st.ChatClients[slot] : st.DirClients[slot];
  return extended_.floodRate > 0 && !c.IsStaff;
}

int Server::LineCost(Side side, std::string_view line) const {
  const LineHandler* handler = side == Side::Chat ? chat_ : directory_;
  return handler ? handler->LineCost(line) : kLineCost;
}

LineOutcome Server::HandleLine(Side side, int slot, std::string line) {
  // Directory text is not traced here because OnArrival has already logged the arrival; chat lines
  // are traced one by one, redacted, before the line is moved away.
  if (side == Side::Directory) {
    return directory_ ? directory_->HandleLine(std::move(line), slot) : LineOutcome::SlotKept;
  }
  TraceSlotLine(slot, "incoming", RedactedPart(line), false);
  return chat_ ? chat_->HandleLine(std::move(line), slot) : LineOutcome::SlotKept;
}

// Handles the line now or holds it. Lines of one client stay in order: while an older one is held,
// a new one goes behind it, whatever the budget or staff status.
LineOutcome Server::LineArrived(Side side, int slot, std::string line) {
  FloodControl& flood = FloodOf(side);
  // Without flood control (or for staff) no clock is read.
  if (!flood.HasHeld(slot) && !FloodApplies(side, slot)) {
    return HandleLine(side, slot, std::move(line));
  }
  const int64_t now = NowMs();
  // The backlog is tested first, so a line that has to queue anyway takes no tokens; it pays when
  // HandHeldLinesBack hands it back.
  if (flood.HasHeld(slot) || !flood.TakeTokens(slot, now, extended_.floodBurst,
                                               extended_.floodRate, LineCost(side, line))) {
    flood.Hold(slot, std::move(line), now);
    return LineOutcome::SlotKept;
  }
  return HandleLine(side, slot, std::move(line));
}

// Run by each guard tick: hands back as many held lines as the budget pays for, then resumes
// reading, ends the over-budget state or disconnects the client.
void Server::HandHeldLinesBack(Side side, int64_t nowMs) {
  FloodControl& flood = FloodOf(side);
  const auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
  const int burst = extended_.floodBurst;
  const double rate = extended_.floodRate;
  for (int slot : flood.OverSlots()) {
    bool released = false;
    // The front line is priced before it is taken out, so one that cannot be paid for yet stays in
    // its place. A client flood control no longer applies to drains its backlog without paying.
    while (!released && flood.HasHeld(slot) &&
           (!FloodApplies(side, slot) ||
            flood.TakeTokens(slot, nowMs, burst, rate, LineCost(side, flood.FrontHeld(slot))))) {
      released = HandleLine(side, slot, flood.TakeHeld(slot)) == LineOutcome::SlotReleased;
    }
    if (released || !table[slot].InUse) continue;  // reset with its held lines
    // An empty backlog undoes the pause in reading that HandleLines set.
    if (!flood.HasHeld(slot)) {
      transport_->SetReading(side, slot, true);
      // Over budget until a token is there again, so that a client that
      // keeps its backlog full is over budget "in a row".
      if (!FloodApplies(side, slot) || flood.HasToken(slot, nowMs, burst, rate)) {
        flood.EndOver(slot);
      }
    } else if (nowMs - flood.OverSince(slot) > int64_t{extended_.floodGrace} * 1000) {
      CloseWithError(side, slot, "Excess Flood");
    }
  }
}

// --- Rooms nobody joins -----------------------------------------------------------------

void Server::AwaitFirstMember(int room, const std::string& address) {
  if (room < 1 || room >= static_cast<int>(st.Rooms.size())) return;
  unjoinedRooms_.Add(room, address, NowMs());
}

// A room leaves the list when it has a member, has lost its name or is registered.
void Server::ForgetJoinedRooms() {
  for (const UnjoinedRooms::Waiting& w : unjoinedRooms_.All()) {
    const RoomRecord& r = st.Rooms[w.room];
    if (r.Members > 0 || r.Name.empty() || r.Registered) unjoinedRooms_.Remove(w.room);
  }
}

bool Server::UnjoinedRoomsFull(const std::string& address) {
  const int limit = extended_.roomsPerAddress;
  if (limit <= 0) return false;
  // Brought up to date first, so rooms joined since the last sweep do not count against the
  // address.
  ForgetJoinedRooms();
  return unjoinedRooms_.CountOf(address) >= limit;
}

void Server::SweepUnjoinedRooms(int64_t nowMs) {
  // Must come before the loop below, which looks only at the waiting time: a room that has members
  // by now would be cleared with them in it.
  ForgetJoinedRooms();
  const int64_t timeout = int64_t{extended_.emptyRoomTimeout} * 1000;
  if (timeout <= 0) return;
  for (const UnjoinedRooms::Waiting& w : unjoinedRooms_.All()) {
    if (nowMs - w.sinceMs < timeout) continue;
    // The alert needs the room's name, so it is written before ClearRoom.
    LogAlert("The room " + st.Rooms[w.room].Name + " was freed: nobody joined it within " +
             std::to_string(extended_.emptyRoomTimeout) + " s (made from " + w.address + ")");
    ClearRoom(w.room);
  }
}

}  // namespace tarvelon
