/*
 * Carries out what Services asks for on the data pipe. SplitPipeRead turns a read into lines, and
 * HandlePipeLine logs each line, cuts it into words and passes it to the handler of its command,
 * matched without regard to case. The handlers look up the room or client through the server and
 * send the text under the '-Services- name; some failed lookups are answered with a 401 on the
 * pipe. Other commands are logged and otherwise ignored.
 */
#include "services/pipe_lines.h"

#include "core/framing.h"
#include "core/text.h"
#include "services/services_nick.h"

namespace tarvelon {

std::vector<std::string> SplitPipeRead(std::string_view read) {
  std::vector<std::string> lines = FrameArrival(read);
  // An empty line has no first word for HandlePipeLine to take as the command.
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return lines;
}

std::string PipeLines::ServicesPrefix() const {
  return ":'-Services-!Services@" + server_.st.Options.ShortChat;
}

void PipeLines::HandlePipeLine(std::string line) {
  server_.LogDebug("PIPE<- " + line);
  // The fields point into a copy: taking the text after the colon may
  // change the line itself.
  const std::string original = line;
  std::vector<std::string_view> fields = SplitWords(original);
  std::string command = ToUpper(fields[0]);
  // The counts here and below cover the highest field index that the handler reads, so the
  // handlers do not check it again.
  if (command == "PRIVMSG" && fields.size() >= 2) {
    Privmsg(fields, line);
  } else if (command == "WHISPER" && fields.size() >= 3) {
    Whisper(fields, line);
  } else if (command == "FNICK" && fields.size() >= 3) {
    ForceNick(fields);
  }
}

void PipeLines::Privmsg(const std::vector<std::string_view>& fields, std::string& line) {
  std::string target(fields[1]);
  std::string delivered = ServicesPrefix() + " PRIVMSG " + target + " :" + TextAfter(line, ":") +
                          "\r\n";
  if (IsRoomName(target)) {
    if (server_.RoomExists(target)) {
      server_.SendToRoom(delivered, target);
    } else {
      NoSuchNick(target);
    }
    return;
  }
  // Slot 0 means that nobody was found. Unlike an unknown room, an unknown nickname gets no 401
  // here.
  if (const int slot = server_.FindRecipient(target); slot != 0) {
    server_.SendToChatClientOutOfProc(delivered, slot);
  }
}

void PipeLines::Whisper(const std::vector<std::string_view>& fields, std::string& line) {
  std::string room(fields[1]);
  std::string nick(fields[2]);
  if (!IsRoomName(room) || !server_.RoomExists(room)) {
    NoSuchNick(room);
    return;
  }
  const int slot = server_.FindRecipient(nick);
  if (slot == 0) {
    NoSuchNick(nick);
    return;
  }
  server_.SendToChatClientOutOfProc(ServicesPrefix() + " WHISPER " + room + " " + nick + " :" +
                                        TextAfter(line, ":") + "\r\n",
                                    slot);
}

void PipeLines::ForceNick(const std::vector<std::string_view>& fields) {
  std::string nick(fields[1]);
  const int slot = server_.FindRecipient(nick);
  if (slot == 0) return;
  if (!server_.st.ChatClients[slot].InUse) return;
  // Copied because the views in fields end with HandlePipeLine's copy of the line, while the
  // callback below needs the nickname whenever it runs.
  const std::string wanted(fields[2]);
  // On a network the new nickname is taken in the shared table first.
  TakeServicesNick(server_, slot, wanted, [this, slot, wanted](const std::string& newNick) {
    ClientRecord& c = server_.st.ChatClients[slot];
    if (newNick.empty()) {
      server_.LogAlert("Services gave " + c.NickName + " the nickname " + wanted +
                       ", which the network refused: it is held on another node, or the "
                       "network cannot be reached.");
      return;
    }
    // Built before SetChatNick, so that it still carries the old nickname: FNICK Bob Alice, once
    // Alice is granted, gives ":Bob!" with the ident and "NICK :Alice".
    std::string nickLine = ":" + c.NickName + "!" + c.Ident + " NICK :" + newNick + "\r\n";
    if (!c.RoomName.empty()) {
      server_.SendToRoom(nickLine, c.RoomName);
    } else {
      server_.SendToChatClientOutOfProc(nickLine, slot);
    }
    server_.SetChatNick(slot, newNick);
    server_.LogDebug(std::string("* IsStaff: ") + (c.IsStaff ? "True" : "False"));
    server_.LogDebug("* Level: " + std::to_string(c.Level));
  });
}

void PipeLines::NoSuchNick(std::string_view name) {
  server_.services().SendToPipe(":" + server_.st.Options.ShortChat + " 401 '-Services- " +
                                std::string(name) + " :No such nick/channel\r\n");
}

}  // namespace tarvelon
