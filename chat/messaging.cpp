// PRIVMSG, NOTICE and WHISPER: messages to rooms, to nicknames and to
// '-Services-.

#include <string>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/delivery.h"
#include "chat/ircx_extension.h"
#include "chat/plain_clients.h"
#include "chat/replies.h"
#include "chat/room_modes.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

namespace {

// In bytes, without the prefix and the command.
constexpr size_t kMaxMessage = 255;
constexpr std::string_view kServicesNick = "'-Services-";
constexpr char kCtcpMark = '\x01';

// Call this only when a message is really being sent: besides building the prefix it resets the
// sender's idle time, which WHOIS reports through IdleSeconds.
std::string SenderPrefix(Server& server, int slot) {
  ClientRecord& c = server.st.ChatClients[slot];
  c.LastMessageTime = UnixTimeNow();  // a message ends the sender's idle time
  return ":" + c.NickName + "!" + c.Ident;
}

// 301 to a plain IRC client that writes to someone away.
void TellAway(Server& server, const ChatLine& line, int targetSlot) {
  // The away text belongs to the recipient, while the dialect tested below is that of the sender,
  // who reads the reply.
  const ClientRecord& t = server.st.ChatClients[targetSlot];
  if (t.AwayText.empty() || !IrcxExtension(server, line)) return;
  server.LogDebug("** " + t.NickName + " is away");
  SendNumeric(server, line.slot(), numeric::kAway, t.NickName + " :" + t.AwayText);
}

// Works on its own copy, so the caller's text stays whole.
std::string CutMessage(std::string text) {
  if (text.size() > kMaxMessage) text.resize(kMaxMessage);
  return text;
}

// The client's line, behind its prefix, for the Services program.
void ForwardToServices(Server& server, const ChatLine& line) {
  // Only the prefix goes through ExpandFor. The client's words are added afterwards, so a
  // "$$NICKNAME$$" typed by a user reaches Services as typed. The line is passed on whole, not cut
  // to kMaxMessage.
  server.services().SendToPipe(ExpandFor(server, ":$$NICKNAME$$!$$IDENT$$ ", line.slot()) +
                               line.text() + "\r\n");
}

void SendServicesDown(Server& server, int slot, std::string_view ircx, std::string_view msn) {
  auto expand = [&](std::string_view reply) { return ExpandFor(server, reply, slot) + "\r\n"; };
  std::string msnText = expand(msn);
  // The first text is for the IRCX dialect; the other three dialects share the MSN one.
  SendUserProtocol(server, DialectTexts{expand(ircx), msnText, msnText, msnText},
                   server.st.ChatClients[slot].NickName);
}

// A client-to-client version query answered on an MSN client's behalf.
bool AnswerVersionQuery(Server& server, int sender, int target, const std::string& text) {
  // The comparison starts at 1 to step over the CTCP mark. The caller has made sure that the text
  // isn't empty; with an empty one, compare would throw.
  if (text.compare(1, 7, "VERSION") != 0 || !server.st.Options.VersionReplies) return false;
  const ClientRecord& t = server.st.ChatClients[target];
  // An IRCX client is left to answer for itself: false makes the caller deliver the query as an
  // ordinary message.
  if (t.IRCVers == kIRCX) return false;
  // The answer is written as a NOTICE from the target and goes back to the sender. The target
  // never sees the query.
  server.SendToChatClient(":" + t.NickName + "!" + t.Ident + " NOTICE " +
                              server.st.ChatClients[sender].NickName + " :" + kCtcpMark +
                              "VERSION " + ClientVersionText(t.ClientVers) + "\r\n",
                          sender);
  return true;
}

// Room message to every member but the sender; false when no such room.
bool SendToNamedRoom(Server& server, const ChatLine& line, std::string_view kind) {
  const std::string room(line.Word(1));
  if (!server.RoomExists(room)) return false;
  // A refused message counts as handled, so the caller doesn't add a "no such nick/channel" reply.
  // SenderPrefix comes after this test, so a refusal leaves the sender's idle time running.
  if (RefuseRoomMessage(server, line.slot(), server.FindRoom(room), room)) return true;
  SendToRoomExcept(server,
                   SenderPrefix(server, line.slot()) + " " + std::string(kind) + " " + room + " :" +
                       CutMessage(line.Trailing()) + "\r\n",
                   room, line.slot());
  return true;
}

}  // namespace

// A target that isn't a room name is tried in a fixed order: a client of this server, a nickname
// on another node, then the Services nickname. The first that fits takes the message.
void HandlePrivmsg(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string target(line.Word(1));
  if (!IsRoomName(target)) {
    if (const int targetSlot = server.FindRecipient(target); targetSlot != 0) {
      const std::string text = line.Trailing();
      // Checked on the full text, before CutMessage.
      if (!text.empty() && text[0] == kCtcpMark) {
        server.LogDebug("(C=" + std::to_string(slot) + "; ctcp) " + text);
        // An answered query ends here, before SenderPrefix and TellAway, so it neither ends the
        // sender's idle time nor draws an away reply.
        if (AnswerVersionQuery(server, slot, targetSlot, text)) return;
      }
      server.SendToChatClient(
          SenderPrefix(server, slot) + " PRIVMSG " + target + " :" + CutMessage(text) + "\r\n",
          targetSlot);
      // Being away doesn't hold the message back: it has been sent by now, and the 301 only
      // informs the sender.
      TellAway(server, line, targetSlot);
    } else if (server.network().SendToNick(
                   target, SenderPrefix(server, slot) + " PRIVMSG " + target + " :" +
                               CutMessage(line.Trailing()) + "\r\n")) {
      // held on another node of the network
    } else if (target == kServicesNick) {
      // Reached only when neither this server nor the network took the message, so a client
      // holding that nickname would come first.
      if (server.services().ServicesAvailable()) {
        ForwardToServices(server, line);
      } else {
        SendServicesDown(server, slot,
                         ":$$SERVER$$ 440 $$NICKNAME$$ :Services are down! Please try again later.",
                         ":'-Services-!Services@$$SERVER$$ PRIVMSG $$NICKNAME$$ :Services are "
                         "down! Please try again later");
      }
    }
    return;
  }
  if (!SendToNamedRoom(server, line, "PRIVMSG")) {
    SendReply(server, slot, ":$$SERVER$$ 401 $$NICKNAME$$ " + target + " :No such nick/channel");
  }
}

// Follows HandlePrivmsg with less around it: a notice isn't checked for a version query, draws no
// away reply and has no branch for Services.
void HandleNotice(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string target(line.Word(1));
  if (!IsRoomName(target)) {
    if (const int targetSlot = server.FindRecipient(target); targetSlot != 0) {
      server.SendToChatClient(SenderPrefix(server, slot) + " NOTICE " + target + " :" +
                                  CutMessage(line.Trailing()) + "\r\n",
                              targetSlot);
    } else if (server.network().SendToNick(target, SenderPrefix(server, slot) + " NOTICE " +
                                                       target + " :" +
                                                       CutMessage(line.Trailing()) + "\r\n")) {
      // held on another node of the network
    } else {
      // The reply names PRIVMSG for NOTICE too: clients match it that way.
      SendReply(server, slot,
                ":$$SERVER$$ 401 $$NICKNAME$$ PRIVMSG " + target + " :No such nick/channel");
    }
    return;
  }
  if (!SendToNamedRoom(server, line, "NOTICE")) {
    SendReply(server, slot, ":$$SERVER$$ 401 $$NICKNAME$$ " + target + " :No such nick/channel");
  }
}

void HandleWhisper(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string room(line.Word(1));
  const std::string nick(line.Word(2));
  if (!IsRoomName(room) || !server.RoomExists(room)) {
    SendReply(server, slot, ":$$SERVER$$ 403 $$NICKNAME$$ " + room + " :No such channel");
    return;
  }
  // The room's own refusal comes before the recipient is looked up, so a refused whisper doesn't
  // reveal whether the nickname is online.
  if (RefuseWhisper(server, slot, server.FindRoom(room), room)) return;
  if (const int targetSlot = server.FindRecipient(nick); targetSlot != 0) {
    // The form of the line depends on the recipient's client, not the sender's, hence targetSlot.
    // A plain IRC client gets a PRIVMSG in place of WHISPER.
    server.SendToChatClient(WhisperLineFor(server, targetSlot, SenderPrefix(server, slot), room,
                                           nick, CutMessage(line.Trailing())),
                            targetSlot);
  } else if (nick == kServicesNick) {
    // Unlike PRIVMSG, a whisper doesn't try the other nodes before it comes to Services.
    if (server.services().ServicesAvailable()) {
      ForwardToServices(server, line);
    } else {
      SendServicesDown(server, slot, ":$$SERVER$$ 440 $$NICKNAME$$ :Services are down!",
                       ":'-Services-!Services@$$SERVER$$ WHISPER $$ROOM$$ $$NICKNAME$$ :Services "
                       "are down!");
    }
  } else {
    SendReply(server, slot, ":$$SERVER$$ 401 " + nick + " :No such nick/channel");
  }
}

}  // namespace tarvelon
