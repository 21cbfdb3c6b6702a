#include "chat/welcome.h"

#include <fstream>
#include <string>

#include "chat/replies.h"
#include "core/server.h"

namespace tarvelon {

namespace {

// In the strict dialect the lines of a block end with LF alone and the
// block's last line with CR LF; otherwise every line ends with CR LF, as the
// IRC message format requires.
constexpr const char* kGreetingLines[] = {
    ":$$SERVER$$ 001 $$NICKNAME$$ :Welcome to the $$NETWORK$$, $$NICKNAME$$",
    ":$$SERVER$$ 002 $$NICKNAME$$ :Your host is $$SERVER$$, running version $$VERSION$$",
    ":$$SERVER$$ 003 $$NICKNAME$$ :This server was created $$STARTUP$$",
    ":$$SERVER$$ 004 $$NICKNAME$$ $$SERVER$$ $$VERSION$$ aioxz abcdefhiklmnoprstuvxyz",
};

constexpr const char* kSupportLine =
    ":$$SERVER$$ 005 $$NICKNAME$$ IRCX CHANTYPES=%# PREFIX=(qov).@+ "
    "CHANMODES=b,k,l,defhimnprstuwWx NETWORK=$$SERVER$$ :are supported by this server";

constexpr const char* kLusersLines[] = {
    ":$$SERVER$$ 251 $$NICKNAME$$ :There are $$USERS$$ users and $$OPS$$ invisible on 1 servers",
    ":$$SERVER$$ 252 $$NICKNAME$$ $$OPS$$ :operator(s) online",
    ":$$SERVER$$ 253 $$NICKNAME$$ 0 :unknown connection(s)",
    ":$$SERVER$$ 254 $$NICKNAME$$ $$CHANS$$ :channels formed",
    ":$$SERVER$$ 255 $$NICKNAME$$ :I have $$USERS$$ clients and 0 servers",
    ":$$SERVER$$ 265 $$NICKNAME$$ :Current local users: $$USERS$$ Max: $$MAX$$",
    ":$$SERVER$$ 266 $$NICKNAME$$ :Current global users: $$USERS$$ Max: $$MAX$$",
};

void AppendLines(std::string& block, const auto& lines, std::string_view end) {
  for (const char* line : lines) {
    block += line;
    block += end;
  }
}

// LUSERS: this server's figures, or on a network (beyond the strict
// dialect) the network's: users and rooms of every live node, the nodes.
void AppendLusers(Server& server, std::string& block, std::string_view end) {
  std::optional<NetworkFigures> net = server.network().Figures();
  if (!net || server.extended().strictDialect) return AppendLines(block, kLusersLines, end);
  const std::string users = std::to_string(net->users);
  const std::string servers = std::to_string(net->servers);
  const std::string lines[] = {
      ":$$SERVER$$ 251 $$NICKNAME$$ :There are " + users + " users and $$OPS$$ invisible on " +
          servers + " servers",
      ":$$SERVER$$ 252 $$NICKNAME$$ $$OPS$$ :operator(s) online",
      ":$$SERVER$$ 253 $$NICKNAME$$ 0 :unknown connection(s)",
      ":$$SERVER$$ 254 $$NICKNAME$$ " + std::to_string(net->rooms) + " :channels formed",
      ":$$SERVER$$ 255 $$NICKNAME$$ :I have $$USERS$$ clients and " +
          std::to_string(net->servers - 1) + " servers",
      ":$$SERVER$$ 265 $$NICKNAME$$ :Current local users: $$USERS$$ Max: $$MAX$$",
      ":$$SERVER$$ 266 $$NICKNAME$$ :Current global users: " + users,
  };
  for (const std::string& line : lines) {
    block += line;
    block += end;
  }
}

void AppendGreetingAndLusers(Server& server, std::string& block, bool withSupportLine,
                             std::string_view end) {
  AppendLines(block, kGreetingLines, end);
  if (withSupportLine) {
    block += kSupportLine;
    block += end;
  }
  server.LogDebug("Assembled first part of MOTD");
  AppendLusers(server, block, end);
}

// The end of every line but the last of the full welcome block.
std::string_view IrcxLineEnd(const Server& server) {
  return server.extended().strictDialect ? "\n" : "\r\n";
}

// The lines of motd.txt, read anew each time; none when it cannot be read.
// False when the file cannot be read.
template <typename F>
bool ForEachMotdLine(const std::string& path, F f) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    f(line);
  }
  return true;
}

// 375, a 372 line per line of motd.txt, 376; false when it cannot be read.
bool AppendMotd(Server& server, int slot, std::string& block, std::string_view end) {
  block += ":$$SERVER$$ 375 $$NICKNAME$$ :- $$SERVER$$ Message of the Day -";
  block += end;
  server.LogDebug("Assembled /lusers part of MOTD");
  const std::string path = server.config().dataFolder + "/motd.txt";
  bool read = ForEachMotdLine(path, [&](const std::string& line) {
    block += ":$$SERVER$$ 372 $$NICKNAME$$ :- ";
    block += ExpandFor(server, line, slot);
    block += end;
  });
  server.LogDebug("Appended the MOTD Data");
  block += ":$$SERVER$$ 376 $$NICKNAME$$ :End of /MOTD command\r\n";
  return read;
}

constexpr const char* kNoMotd = ":$$SERVER$$ 422 $$NICKNAME$$ :MOTD File is missing\r\n";

}  // namespace

void SendIRCMOTD(Server& server, int slot) {
  server.LogDebug("Stepped into SendIRCMOTD(int)");
  ClientRecord& c = server.st.ChatClients[slot];
  if (!c.NickAccepted) {
    c.WaitNick = true;
    return;
  }
  std::string block;
  const std::string_view end = IrcxLineEnd(server);
  AppendGreetingAndLusers(server, block, true, end);
  AppendMotd(server, slot, block, end);
  std::string expanded = ExpandFor(server, block, slot);
  server.LogDebug("Sending the MOTD/001-005 block");
  server.SendToChatClient(expanded, slot);
}

void SendShortWelcome(Server& server, int slot) {
  std::string block;
  AppendGreetingAndLusers(server, block, false, "\n");
  block += kNoMotd;
  server.SendToChatClient(ExpandFor(server, block, slot), slot);
}

void SendMotdCommand(Server& server, int slot) {
  std::string block;
  if (!AppendMotd(server, slot, block, "\r\n")) block = kNoMotd;
  server.SendToChatClient(ExpandFor(server, block, slot), slot);
}

void SendLusersCommand(Server& server, int slot) {
  std::string block;
  AppendLusers(server, block, "\r\n");
  server.SendToChatClient(ExpandFor(server, block, slot), slot);
}

}  // namespace tarvelon
