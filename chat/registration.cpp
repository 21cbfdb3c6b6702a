// NICK, USER, PONG, IRCX, NOOP and QUIT: from a fresh connection to a
// registered chat user, and out again.

#include <string>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/ircx_extension.h"
#include "chat/replies.h"
#include "chat/welcome.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

ClientRecord& Client(Server& server, int slot) { return server.st.ChatClients[slot]; }

// An IRCX client while IRCX is disabled: refused and released. A client
// refused here may already sit in a room (a NICK after IRCX was turned off):
// it leaves it as a client that is gone does.
void RefuseIrcx(Server& server, ChatLine& line) {
  const int slot = line.slot();
  ClientRecord& c = Client(server, slot);
  server.SendToChatClient("ERROR :Closing Link: You are connecting via unauthorized means.\r\n",
                          slot);
  server.LogAlert(c.NickName + " has been disconnected for using the IRCX protocol.");
  ReleaseSlot(server, line, LeaveReason::Gone(c, ""));
}

// The client becomes an IRCX client and receives the full welcome.
void CompleteIrcxRegistration(Server& server, int slot) {
  ClientRecord& c = Client(server, slot);
  c.Ident = MaskIP(c.IPAddress) + "@GateKeeper";
  c.IRCVers = kIRCX;
  c.DisablePong = true;
  c.Registered = true;
  c.SignOnTime = UnixTimeNow();
  server.services().ClientConnected(slot);
  server.LogDebug("IRC User Detected, procceding with MOTD");
  SendIRCMOTD(server, slot);
}

// On a network a nickname is the whole network's and is taken in its table
// first: false while that is under way (the NICK is handled again once it
// is granted) or after the refusal was sent.
bool NetworkGrants(Server& server, ChatLine& line, const std::string& nick) {
  NetworkHooks& network = server.network();
  const ConnectionId id = server.ConnectionIdOf(Side::Chat, line.slot());
  if (!network.OnNetwork() || network.HoldsNick(id, nick)) return true;
  auto refuse = [&server, id, nick](NetworkNick why) {
    if (!server.IsCurrent(id)) return;
    if (why == NetworkNick::CutOff) {
      SendReply(server, id.slot,
                ":$$SERVER$$ NOTICE " + nick +
                    " :The network cannot be reached now: no new nickname can be taken");
    }
    SendReply(server, id.slot, ":$$SERVER$$ 433 " + nick + " :Nickname is already in use");
    ClientRecord& c = Client(server, id.slot);
    c.WaitNick = c.DisablePong = true;
  };
  if (!network.Reachable()) {
    refuse(NetworkNick::CutOff);
    return false;
  }
  const bool userBefore = !Client(server, id.slot).UEmailID.empty();
  network.ReserveNick(id, nick, [&server, id, refuse, userBefore,
                                 text = line.text()](NetworkNick result) {
    if (!server.IsCurrent(id)) return;
    if (result != NetworkNick::Granted) return refuse(result);
    server.HandleLineAgain(Side::Chat, id.slot, text);
    // A USER that came while the nickname was being taken found none and
    // sent no PING: it goes now, as that USER would have sent it.
    const ClientRecord& c = Client(server, id.slot);
    if (server.IsCurrent(id) && !userBefore && c.NickAccepted && !c.Registered &&
        !c.UEmailID.empty()) {
      server.SendToChatClient("PING :" + std::to_string(UnixTimeNow()) + "\r\n", id.slot);
    }
  });
  return false;
}

}  // namespace

void HandleNoop(Server&, ChatLine&) {}

void HandleIrcx(Server& server, ChatLine& line) {
  Client(server, line.slot()).AnnouncedIrcx = true;
  SendReply(server, line.slot(), IrcxStateLine(server, line, true));
}

void HandleNick(Server& server, ChatLine& line) {
  const int slot = line.slot();
  if (line.Word(1).starts_with(":")) line.Reset(RemoveChars(line.text(), ":"));
  if (line.Word(1).starts_with(">")) line.Reset(RemoveChars(line.text(), ">"));
  const std::string nick(line.Word(1));

  ClientRecord& c = Client(server, slot);
  if (!IsValidNick(nick, server.st.Options) ||
      !NameWithinLimit(nick, server.extended().nickLength)) {
    SendReply(server, slot, ":$$SERVER$$ 432 " + nick + " :Erroneous nickname");
    c.WaitNick = c.DisablePong = true;
    return;
  }
  if (server.NickInUse(nick)) {
    SendReply(server, slot, ":$$SERVER$$ 433 " + nick + " :Nickname is already in use");
    c.WaitNick = c.DisablePong = true;
    return;
  }
  if (!NetworkGrants(server, line, nick)) return;
  const std::string oldNick = c.NickName;
  const bool hadNick = c.NickAccepted;
  server.SetChatNick(slot, nick);
  switch (c.IRCVers) {
    case kIRC5:
    case kIRC7:
    case kIRC8:
      server.services().ClientConnected(slot);
      if (c.SignOnTime == 0) c.SignOnTime = UnixTimeNow();
      c.WaitNick = false;
      c.DisablePong = true;
      c.Registered = true;
      SendShortWelcome(server, slot);
      break;
    case kIRCX:
      // A client that named IRCX at IRCVERS has no PONG to come: its
      // registration ends with its nickname.
      c.Registered = true;
      [[fallthrough]];
    case kUnknownDialect:
      if (c.WaitNick) {
        c.WaitNick = false;
        if (!server.st.Options.EnableIRCX) {
          RefuseIrcx(server, line);
        } else {
          CompleteIrcxRegistration(server, slot);
        }
        return;
      }
      // A registered client's new nickname reaches its row and Services.
      server.services().ClientNickChanged(slot);
      break;
    default:
      break;
  }
  if (!c.RoomName.empty() && server.RoomExists(c.RoomName)) {
    std::string change = ExpandFor(server, ":" + oldNick + "!$$IDENT$$ NICK :", slot);
    server.SendToRoom(change + nick + "\r\n", c.RoomName);
  } else if (hadNick && RegisteredIrcxExtension(server, line)) {
    // Outside a room nobody else is told; the client itself still learns it
    // (a first nickname is no change: the "*" of the replies was none).
    server.LogDebug("** NICK change confirmed to the client");
    server.SendToChatClient(
        ExpandFor(server, ":" + oldNick + "!$$IDENT$$ NICK :", slot) + nick + "\r\n", slot);
  }
}

void HandleUser(Server& server, ChatLine& line) {
  const int slot = line.slot();
  ClientRecord& c = Client(server, slot);
  c.UEmailID = std::string(line.Word(1));
  c.UEmailServer = RemoveChars(line.Word(2), "\"");
  c.UFullName = CutToLimit(line.Trailing(), server.extended().realNameLength);
  if (c.NickName.empty()) return;
  server.SendToChatClient("PING :" + std::to_string(UnixTimeNow()) + "\r\n", slot);
}

void HandlePong(Server& server, ChatLine& line) {
  const int slot = line.slot();
  ClientRecord& c = Client(server, slot);
  if (c.UEmailID.empty() || !c.NickAccepted || c.IRCVers != kUnknownDialect) {
    server.LogDebug("* Pong requested, blocked due to lack of information");
    return;
  }
  if (!server.st.Options.EnableIRCX) {
    RefuseIrcx(server, line);
    return;
  }
  if (c.DisablePong) {
    server.LogDebug("** Blocked Pong");
    return;
  }
  CompleteIrcxRegistration(server, slot);
}

void HandleQuit(Server& server, ChatLine& line) {
  const int slot = line.slot();
  ClientRecord& c = Client(server, slot);
  const std::string closing = "ERROR :Closing Link: " + c.NickName + "[" + c.IPAddress + "] ";
  // The others in the room hear of it; the client has its ERROR line first.
  LeaveReason leave;
  if (line.P() < 1) {
    server.SendToChatClient(closing + "(Quit)\r\n", slot);
    leave.servicesFirst = true;
    if (!c.RoomName.empty()) {
      leave.roomLine = ExpandFor(server, ":$$NICKNAME$$!$$IDENT$$ QUIT :", slot) + "\r\n";
    }
  } else {
    // "QUIT :reason" takes the trailing text, "QUIT reason" the first word.
    const std::string reason = CutToLimit(line.text().size() > 5 && line.text()[5] == ':'
                                              ? line.Trailing()
                                              : std::string(line.Word(1)),
                                          server.extended().quitLength);
    server.SendToChatClient(closing + "(Quit: " + reason + ")\r\n", slot);
    leave.roomLine = ExpandFor(server, ":$$NICKNAME$$!$$IDENT$$ QUIT :", slot) + reason + "\r\n";
  }
  ReleaseSlot(server, line, leave);
}

}  // namespace tarvelon
