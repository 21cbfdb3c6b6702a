// VERSION, USERHOST, MODE, MODES, INFO/ABOUT, CREDITS, OPER, KILL and the
// reply to a command the interpreter does not know.

#include <string>

#include "chat/chat_line.h"
#include "chat/commands.h"
#include "chat/info_blocks.h"
#include "chat/ircx_extension.h"
#include "chat/replies.h"
#include "core/framing.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvelon {

void HandleVersion(Server& server, ChatLine& line) {
  SendReply(server, line.slot(),
            ":$$SERVER$$ 351 $$NICKNAME$$ :tarvelonServer Chat Server $$VERSION$$");
}

// Answers for Word(1) alone; further words are not read. The sender's own nickname is matched
// first, with case, and answered from placeholders. Another spelling goes through FindRecipient,
// where 0 means nobody was found and leads to 401.
void HandleUserhost(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string nick(line.Word(1));
  // "=-" instead of "=+" marks an away user, for plain IRC clients.
  auto away = [&](int target) {
    // The filter looks at the asking client's line, not at the target, so one away user can show
    // as "=-" to one client and "=+" to another.
    return IrcxExtension(server, line) && !server.st.ChatClients[target].AwayText.empty();
  };
  if (nick == server.st.ChatClients[slot].NickName) {
    SendReply(server, slot,
              away(slot) ? ":$$SERVER$$ 302 $$NICKNAME$$ :$$NICKNAME$$=-$$ID$$@$$IPADDRESS$$"
                         : ":$$SERVER$$ 302 $$NICKNAME$$ :$$NICKNAME$$=+$$ID$$@$$IPADDRESS$$");
  } else if (int target = server.FindRecipient(nick); target != 0) {
    std::string entry = server.UserHost(nick);
    // Relies on the entry containing "=+": if find returned npos, replace would throw
    // std::out_of_range.
    if (away(target)) entry.replace(entry.find("=+"), 2, "=-");
    SendReply(server, slot, ":$$SERVER$$ 302 $$NICKNAME$$ :" + entry);
  } else {
    SendReply(server, slot, ":$$SERVER$$ 401 $$NICKNAME$$ :No such nick/channel");
  }
}

// Gets the MODE lines that the two filtered MODE rows before it in kCommands did not take. ISIRCX
// is compared with case and handled before the room lookup.
void HandleMode(Server& server, ChatLine& line) {
  const int slot = line.slot();
  const std::string target(line.Word(1));
  if (target == "ISIRCX") {
    server.st.ChatClients[slot].AnnouncedIrcx = true;
    SendReply(server, slot, IrcxStateLine(server, line, false));
    return;
  }
  // P() is 1 just for a bare "MODE room"; an unknown room or extra words end here without a reply.
  if (!server.RoomExists(target) || line.P() != 1) return;
  const int32_t dialect = server.st.ChatClients[slot].IRCVers;
  const bool subscriber =
      server.st.Options.SubscriberMode && (dialect == kIRC8 || dialect == kIRCX);
  std::string reply = subscriber ? ":$$SERVER$$ 324 $$NICKNAME$$ $$ROOM$$ +S"
                                 : ":$$SERVER$$ 324 $$NICKNAME$$ $$ROOM$$ +";
  ReplaceAll(reply, "$$ROOM$$", target);
  // Modes follows the plus sign directly: a stored "nt" gives "+Snt" for a subscriber reply and
  // "+nt" otherwise. It is joined after ExpandFor, so only the reply text is expanded.
  server.SendToChatClient(
      ExpandFor(server, reply, slot) + server.st.Rooms[server.FindRoom(target)].Modes + "\r\n",
      slot);
}

void HandleModes(Server& server, ChatLine& line) {
  SendReply(server, line.slot(),
            ":$$SERVER$$ NOTICE $$NICKNAME$$ :Currently there are no modes supported. Sorry!");
}

void HandleInfo(Server& server, ChatLine& line) { SendChatInfo(server, line.slot()); }

void HandleCredits(Server& server, ChatLine& line) { SendChatCredits(server, line.slot()); }

// With the control link up, this only passes the request on and sends the client nothing itself.
// The OPER row admits exactly two parameters, so both words are present.
void HandleOper(Server& server, ChatLine& line) {
  const int slot = line.slot();
  if (server.services().ControlLinkConnected()) {
    server.services().RequestOper(server.ConnectionIdOf(Side::Chat, slot),
                                  server.st.ChatClients[slot].NickName, line.Word(1), line.Word(2));
  } else {
    SendReply(server, slot,
              ":$$SERVER$$ NOTICE $$NICKNAME$$ :You cannot be made an operator because services "
              "is malfunctioning.");
  }
}

// Reached when RoomPowersFilter turns the line down; otherwise the earlier KILL row takes it to
// HandleStaffKill.
void HandleKill(Server& server, ChatLine& line) {
  SendReply(server, line.slot(),
            ":$$SERVER$$ NOTICE $$NICKNAME$$ :Sorry! I didn't add /KILL for clients yet :(");
}

void HandleUnknownCommand(Server& server, ChatLine& line) {
  // The word is echoed as sent; its trace is cut as the line's is (a tab
  // makes "PASS\tsecret" one word here).
  auto reply = [](std::string_view word) {
    return ":$$SERVER$$ 421 $$NICKNAME$$ " + std::string(word) + " :Unknown command";
  };
  SendReply(server, line.slot(), reply(line.Word(0)), reply(RedactedPart(line.Word(0))));
}

}  // namespace tarvelon
