// Connections given slots or refused, their lines handed to the
// interpreters, and every way out of a slot.
#include <cerrno>
#include <ctime>

#include "core/client_address.h"
#include "core/framing.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

const char* SideName(Side side) { return side == Side::Chat ? "chat" : "directory"; }

}  // namespace

// --- Connection routing ------------------------------------------------------------------

namespace {

// What differs between the two servers when a connection asks for a slot.
struct RoutingTexts {
  const char* limitReached;
  const char* routingError;
  // Starts with a blank because it is appended directly to the alert text.
  const char* serverTag;
};
constexpr RoutingTexts kChatRouting{
    "A client could not connect: Server Limit Reached. [Chat Server]",
    "Error routing traffic in the chat server!", " [Chat Server]"};
constexpr RoutingTexts kDirRouting{
    "A client could not connect: Server Limit Reached [Directory Server]",
    "Error routing traffic in the directory server!", " [Directory Server]"};

}  // namespace

// Turns a pending connection into a slot in a fixed order: find a free slot, check the address
// limit, fill the slot, then accept. Until the slot is filled a refusal has nothing to undo; after
// that, a failure has to clear it again.
void Server::OnConnectionRequest(Side side, PendingConnection& pending) {
  // A socket that finished its handshake after Stop Service gets no slot.
  if (!st.ServiceRunning) return;
  const bool chat = side == Side::Chat;
  const RoutingTexts& texts = chat ? kChatRouting : kDirRouting;
  // Address and port are read before AcceptInto hands the connection over, since the alert and the
  // refusal after it still need them.
  const std::string address = pending.PeerAddress();
  const uint16_t port = pending.PeerPort();
  int slot = chat ? FindFreeChatSlot() : FindFreeDirSlot();
  // Slot 0 means none is free, as slots count from 1. This test precedes the address limit, so a
  // full server gives the 003 answer even to an address over its limit.
  if (slot == 0) {
    pending.Refuse("ERROR :Closing Link: nickname[" + address +
                   "]: 003 Server has reached the maximum number of clients (" +
                   std::to_string(chat ? st.ConfiguredChatLimit() : st.Options.MaxDir) + ")\r\n");
    LogAlert(texts.limitReached);
    return;
  }
  if (!addressLimits_.Allows(side, address, extended_.connectionsPerAddress,
                             extended_.limitLoopback)) {
    RefuseOverLimit(side, pending);
    return;
  }
  if (chat) {
    TakeChatSlot(slot, address);
  } else {
    TakeDirSlot(slot, address);
  }
  // The slot is taken first because the connection is accepted under the id that belongs to that
  // slot.
  if (!pending.AcceptInto(ConnectionIdOf(side, slot))) {
    // Without this the slot would stay in use with no connection behind it.
    if (chat) {
      ClearChatSlot(slot);
    } else {
      ClearDirSlot(slot);
    }
    LogAlert(texts.routingError);
    pending.Refuse("ERROR :Closing Link: nickname[" + address +
                   "]: The server has encountered an internal error.\r\n");
    return;
  }
  LogAlert("Client connecting from " + AddressWithPort(address, port) + texts.serverTag);
}

// Applies the address limit to a socket that has no slot yet. A true result has counted the
// socket, so the caller owes one ReleaseSocket with the same address; a false one has counted
// nothing.
bool Server::AdmitSocket(Side side, const std::string& address) {
  if (!st.ServiceRunning) return false;
  if (!addressLimits_.Allows(side, address, extended_.connectionsPerAddress,
                             extended_.limitLoopback)) {
    // Shares ShouldAlert with RefuseOverLimit, so both ways of being refused draw on the same
    // limit of alerts for an address.
    if (addressLimits_.ShouldAlert(address, NowMs())) {
      LogAlert("A client could not connect: Too many connections from " + address +
               (side == Side::Chat ? kChatRouting : kDirRouting).serverTag);
    }
    return false;
  }
  addressLimits_.AddSocket(address);
  return true;
}

void Server::ReleaseSocket(const std::string& address) { addressLimits_.RemoveSocket(address); }

// A line over the cap was cut: one answer for it (not in the strict dialect,
// which has no such line).
void Server::OnInputTooLong(Side side, int slot) {
  auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
  if (extended_.strictDialect || slot < 1 || slot >= static_cast<int>(table.size())) return;
  const ClientRecord& c = table[slot];
  // A client without a nickname is addressed as "*", giving " 417 * :Input line was too long"
  // after the server's name.
  const std::string line = ":" + (side == Side::Chat ? st.Options.ShortChat : st.Options.ShortDir) +
                           " 417 " + (c.NickName.empty() ? std::string("*") : c.NickName) +
                           " :Input line was too long\r\n";
  if (side == Side::Chat) {
    SendToChatClient(line, slot);
  } else {
    SendToDirClient(line, slot);
  }
}

// --- Line framing --------------------------------------------------------------------------

void Server::OnArrival(Side side, int slot, std::string_view text, size_t byteCount) {
  // Kept as a signed 32-bit number, so one byte more than 2147483647 shows as -2147483648.
  int32_t& counter = side == Side::Chat ? st.ChatBytesRecv : st.DirBytesRecv;
  // The counters wrap instead of overflowing.
  counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + static_cast<uint32_t>(byteCount));
  if (side == Side::Directory) {
    LogDebug(RedactTraffic(text));
    // Set before the return for empty text, so an arrival that yields no text still counts as a
    // sign of life for the idle timeout.
    if (slot >= 1 && slot < static_cast<int>(dirHeardMs_.size())) dirHeardMs_[slot] = NowMs();
  }
  if (text.empty()) return;
  HandleLines(side, slot, text);
}

// Splits an arrival into lines and passes each to LineArrived. Lines beyond the budget are held,
// not dropped, and the loop goes on to hold the rest of the same arrival behind them.
void Server::HandleLines(Side side, int slot, std::string_view text) {
  auto& table = side == Side::Chat ? st.ChatClients : st.DirClients;
  if (slot < 1 || slot >= static_cast<int>(table.size())) return;
  std::vector<std::string> lines = FrameArrival(text);
  for (std::string& line : lines) {
    // Once a line has released the slot, the rest of the arrival is dropped.
    if (LineArrived(side, slot, std::move(line)) == LineOutcome::SlotReleased) return;
  }
  // Looked at after the loop, because handling the lines may have changed both the slot and its
  // backlog.
  if (table[slot].InUse && FloodOf(side).HasHeld(slot)) {
    // Beyond its budget: the rest waits in the kernel until budget returns.
    transport_->SetReading(side, slot, false);
    // The pending wait may be the ordinary sweep, up to a second away. With a client over budget
    // GuardIntervalMs is shorter, so at 4 tokens a second this brings the tick forward to 250 ms.
    ArmGuard(NowMs() + GuardIntervalMs());
  }
}

// --- Connection ends -------------------------------------------------------------------------

void Server::ReleaseChatClient(int slot, const LeaveReason& reason) {
  // The common way out of a chat slot, steered by the LeaveReason. The record stays filled until
  // ClearChatSlot at the end, because the room lines, the room's count and the services are dealt
  // with through it.
  if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
  const ClientRecord& c = st.ChatClients[slot];
  if (reason.tellServices && reason.servicesFirst) services_->ClientDisconnected(slot);
  if (reason.leaveRoom && !c.RoomName.empty() && c.RoomOID != 0) {
    if (!reason.roomLine.empty()) {
      // The last argument is the slot left out of the room's line; 0 matches no client, so the
      // leaving one receives it too.
      SendToRoom(reason.roomLine, c.RoomName, reason.roomLineToClient ? 0 : slot);
    }
    // The count goes down even when there is no line for the room.
    LeaveRoomCount(c.RoomOID);
  }
  // Queued before Close, since the send functions drop text for a slot that is no longer
  // connected.
  if (!reason.farewell.empty()) SendToChatClientOutOfProc(reason.farewell, slot);
  transport_->Close(Side::Chat, slot);
  // Told after the close in this case, but still before the slot is cleared.
  if (reason.tellServices && !reason.servicesFirst) services_->ClientDisconnected(slot);
  ClearChatSlot(slot);
}

// Directory clients have no room to leave and no services to tell, so closing and clearing are
// enough.
void Server::ReleaseDirClient(int slot) {
  if (slot < 1 || slot >= static_cast<int>(st.DirClients.size())) return;
  transport_->Close(Side::Directory, slot);
  ClearDirSlot(slot);
}

// Where peer closes, socket errors, full send queues and the guard's timeouts meet. The chat slot
// is checked here as well, because its record is read to build the LeaveReason before
// ReleaseChatClient makes its own check.
void Server::ReleaseGoneClient(Side side, int slot, std::string_view reason) {
  if (side == Side::Chat) {
    if (slot < 1 || slot >= static_cast<int>(st.ChatClients.size())) return;
    ReleaseChatClient(slot, LeaveReason::Gone(st.ChatClients[slot], reason));
  } else {
    ReleaseDirClient(slot);
  }
}

void Server::OnPeerClosed(Side side, int slot) {
  // Read while the transport still has the connection; the release below closes it.
  std::string peer =
      AddressWithPort(transport_->PeerAddress(side, slot), transport_->PeerPort(side, slot));
  LogAlert("Client disconnecting from " + peer);
  ReleaseGoneClient(side, slot, "");
}

void Server::OnSocketError(Side side, int slot, int number, const std::string& description) {
  LogAlert(side == Side::Chat ? "The chat server encountered the following error:"
                              : "The directory server encountered the following error:");
  LogAlert("- Error #" + std::to_string(number) + ": " + description +
           " [ClientID: " + std::to_string(slot) + "]");
  LogAlert(std::string("- Source Control: ") + (side == Side::Chat ? "wsChat" : "wsDirectory"));
  // A peer that vanished, found by the keepalive probes, is "timed out".
  ReleaseGoneClient(side, slot, number == ETIMEDOUT ? std::string("Connection timed out")
                                                    : std::to_string(number) + " " + description);
}

void Server::OnSendQueueExceeded(Side side, int slot) {
  LogAlert(std::string("Client ") + std::to_string(slot) + " of the " + SideName(side) +
           " server was disconnected: SendQ exceeded");
  ReleaseGoneClient(side, slot, "SendQ exceeded");
}

// Concerns the listener and not a client, so it is only logged and no slot is released.
void Server::OnListenerError(Side side, int number, const std::string& description) {
  LogAlert(side == Side::Chat ? "The chat server router encountered the following error:"
                              : "The directory server traffic router encountered the following error:");
  LogAlert("- Error #" + std::to_string(number) + ": " + description + " (" +
           std::to_string(number) + ")");
  LogAlert(std::string("- Source Control: ") +
           (side == Side::Chat ? "wsChatRouter" : "wsDirectoryRouter"));
}

void Server::OnAcceptExhausted(Side side, const std::string& description) {
  // One alert a minute while the descriptors stay short, with the number held
  // back, so a flood of connections cannot flood alerts.log as well.
  const int64_t now = NowMs();
  // An alert at 0 followed by five failures within the minute leaves the count at 5. The next
  // failure from 60000 on writes an alert ending in "(5 more times since the last alert)"; without
  // a further failure the five are not reported.
  if (now < nextExhaustedAlertMs_) {
    ++exhaustedHeldBack_;
    return;
  }
  nextExhaustedAlertMs_ = now + 60'000;
  std::string text = std::string("The ") + SideName(side) +
                     " server cannot accept more connections: " + description;
  if (exhaustedHeldBack_ > 0) {
    text += " (" + std::to_string(exhaustedHeldBack_) + " more times since the last alert)";
  }
  exhaustedHeldBack_ = 0;
  LogAlert(text);
}

}  // namespace tarvelon
