// What keeps hostile and broken clients from taking the server: the limit of
// connections per address, the registration and idle timeouts, and the
// flood control of registered chat clients. None of it changes what a client
// within the limits sees.

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/framing.h"
#include "core/server.h"

namespace tarvelon {

namespace {
constexpr int64_t kSweepIntervalMs = 1000;
constexpr int64_t kShortestFloodTickMs = 10;

const char* ServerName(Side side) { return side == Side::Chat ? "Chat Server" : "Directory Server"; }
}  // namespace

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
  if (addressLimits_.ShouldAlert(address, NowMs())) {
    LogAlert("A client could not connect: Too many connections from " + address + " [" +
             ServerName(side) + "]");
  }
}

// --- The guard timer ----------------------------------------------------------------

int64_t Server::GuardIntervalMs() const {
  if (!flood_.AnyOver() || extended_.floodRate <= 0) return kSweepIntervalMs;
  auto perToken = static_cast<int64_t>(1000.0 / extended_.floodRate);
  return std::clamp(perToken, kShortestFloodTickMs, kSweepIntervalMs);
}

void Server::ArmGuard(int64_t dueMs) {
  if (!st.ServiceRunning) return;
  if (guardArmed_ && guardDueMs_ <= dueMs) return;
  guardArmed_ = true;
  guardDueMs_ = dueMs;
  guardTimer_.expires_at(
      asio::steady_timer::time_point(std::chrono::milliseconds(dueMs)));
  guardTimer_.async_wait(life_.Guard([this](const asio::error_code& ec) {
    if (ec) return;  // moved to an earlier time, or the service stopped
    guardArmed_ = false;
    GuardTick();
  }));
}

void Server::GuardTick() {
  const int64_t now = NowMs();
  HandHeldLinesBack(now);
  if (now >= nextSweepMs_) {
    SweepTimeouts(now);
    addressLimits_.PruneAlerts(now);
    nextSweepMs_ = now + kSweepIntervalMs;
  }
  ArmGuard(std::min(nextSweepMs_, now + GuardIntervalMs()));
}

// --- Timeouts -------------------------------------------------------------------------

void Server::SweepTimeouts(int64_t nowMs) {
  const int64_t registration = int64_t{extended_.registrationTimeout} * 1000;
  if (registration > 0) {
    const int limit = std::min<int>(st.ChatLimit(), static_cast<int>(chatSinceMs_.size()) - 1);
    for (int slot = 1; slot <= limit; ++slot) {
      const ClientRecord& c = st.ChatClients[slot];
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
      if (st.DirClients[slot].InUse && nowMs - dirHeardMs_[slot] >= idle) {
        CloseWithError(Side::Directory, slot, "Idle timeout");
      }
    }
  }
}

void Server::CloseWithError(Side side, int slot, const std::string& reason) {
  ClientRecord& c = side == Side::Chat ? st.ChatClients[slot] : st.DirClients[slot];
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

bool Server::FloodApplies(int slot) const {
  const ClientRecord& c = st.ChatClients[slot];
  return extended_.floodRate > 0 && !c.NickName.empty() && !c.IsStaff;
}

LineOutcome Server::HandleChatLine(int slot, std::string line) {
  TraceSlotLine(slot, "incoming", RedactedPart(line), false);
  return chat_ ? chat_->HandleLine(std::move(line), slot) : LineOutcome::SlotKept;
}

LineOutcome Server::ChatLineArrived(int slot, std::string line) {
  // Without flood control (or for staff) no clock is read.
  if (!flood_.HasHeld(slot) && !FloodApplies(slot)) return HandleChatLine(slot, std::move(line));
  const int64_t now = NowMs();
  if (flood_.HasHeld(slot) ||
      !flood_.TakeToken(slot, now, extended_.floodBurst, extended_.floodRate)) {
    flood_.Hold(slot, std::move(line), now);
    return LineOutcome::SlotKept;
  }
  return HandleChatLine(slot, std::move(line));
}

void Server::HandHeldLinesBack(int64_t nowMs) {
  const int burst = extended_.floodBurst;
  const double rate = extended_.floodRate;
  for (int slot : flood_.OverSlots()) {
    bool released = false;
    while (!released && flood_.HasHeld(slot) &&
           (!FloodApplies(slot) || flood_.TakeToken(slot, nowMs, burst, rate))) {
      released = HandleChatLine(slot, flood_.TakeHeld(slot)) == LineOutcome::SlotReleased;
    }
    if (released || !st.ChatClients[slot].InUse) continue;  // reset with its held lines
    if (!flood_.HasHeld(slot)) {
      transport_->SetReading(Side::Chat, slot, true);
      // Over budget until a token is there again, so that a client that
      // keeps its backlog full is over budget "in a row".
      if (!FloodApplies(slot) || flood_.HasToken(slot, nowMs, burst, rate)) flood_.EndOver(slot);
    } else if (nowMs - flood_.OverSince(slot) > int64_t{extended_.floodGrace} * 1000) {
      CloseWithError(Side::Chat, slot, "Excess Flood");
    }
  }
}

}  // namespace tarvelon
