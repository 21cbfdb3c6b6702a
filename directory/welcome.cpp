/*
 * Composes the multi-line blocks a directory client is greeted with and sends each block in one
 * call. Lines are parted by a bare LF, and only the end of a block has CR LF. The two fixed blocks
 * go through WelcomeBlock and SendExpanded; the full welcome is put together piece by piece around
 * the lines of motd.txt and is followed by the help block.
 */
#include "directory/welcome.h"

#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/server.h"
#include "protocol/reply_templates.h"

namespace tarvelon::directory {

namespace {

// Joins block lines with LF and ends the block with CR LF.
std::string WelcomeBlock(std::initializer_list<std::string_view> lines) {
  // {"a", "b"} becomes "a\nb\r\n": the LF is put before a line once the block holds text, so none
  // stands before the closing CR LF.
  std::string block;
  for (std::string_view line : lines) {
    if (!block.empty()) block += '\n';
    block += line;
  }
  return block + "\r\n";
}

void SendExpanded(Server& server, const std::string& block, int slot) {
  server.SendToDirClient(ExpandDirReply(server, block, slot), slot);
}

}  // namespace

// Sent by DirNick to the IRC5, IRC7 and IRC8 dialects. Its message of the day is fixed text;
// motd.txt is not read here.
void SendDirShortWelcome(Server& server, int slot) {
  SendExpanded(server,
               WelcomeBlock({
                   ":$$SERVER$$ 001 $$NICKNAME$$ :Welcome to the $$NETWORK$$, $$NICKNAME$$",
                   ":$$SERVER$$ 002 $$NICKNAME$$ :Your host is $$SERVER$$, running version "
                   "$$VERSION$$",
                   ":$$SERVER$$ 003 $$NICKNAME$$ :This server was created $$STARTUP$$",
                   ":$$SERVER$$ 004 $$NICKNAME$$ :$$SERVER$$ $$VERSION$$ -adghmpswx",
                   ":$$SERVER$$ 375 $$NICKNAME$$ :- $$SERVER$$ Message of the Day -",
                   ":$$SERVER$$ 372 $$NICKNAME$$ :-",
                   ":$$SERVER$$ 372 $$NICKNAME$$ :- ** Welcome to $$NETWORK$$ **",
                   ":$$SERVER$$ 372 $$NICKNAME$$ :-",
                   ":$$SERVER$$ 376 $$NICKNAME$$ :End of /MOTD command",
               }),
               slot);
}

// DirPong calls this after it has set the ident, and only when a nickname is known; the 001 line
// names both.
void SendIRCMOTD(Server& server, int slot) {
  server.LogDebug("Stepped into SendIRCMOTD(int)");
  std::string block =
      ":$$SERVER$$ 001 $$NICKNAME$$ :Welcome to the $$NETWORK$$ $$NICKNAME$$!$$IDENT$$\n"
      ":$$SERVER$$ 002 $$NICKNAME$$ :Your host is $$SERVER$$ - running version $$VERSION$$\n"
      ":$$SERVER$$ 003 $$NICKNAME$$ :This server was created $$STARTUP$$\n"
      ":$$SERVER$$ 004 $$NICKNAME$$ :$$SERVER$$ $$VERSION$$ -adghmpswx\n"
      ":$$SERVER$$ 005 $$NICKNAME$$ IRCX CHANTYPES=% PREFIX=(qov).@+ "
      "CHANMODES=b,k,l,defhimnprstuwWx NETWORK=$$SERVER$$ :are supported by this server\n"
      ":$$SERVER$$ 375 $$NICKNAME$$ :- $$SERVER$$ Message of the Day -\n";
  server.LogDebug("Assembled first part of MOTD");

  // Read afresh each time so that edits reach the next client; a missing
  // file just leaves the message lines out.
  std::ifstream motd(server.config().dataFolder + "/motd.txt", std::ios::binary);
  std::string line;
  // A file that did not open fails the first test; a last line without a line feed is still read.
  while (motd && std::getline(motd, line)) {
    // The binary mode keeps the CR of a CR LF file, which would otherwise end up inside the block.
    // An empty line still makes a 372 line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    block += ":$$SERVER$$ 372 $$NICKNAME$$ :- " + ExpandDirReply(server, line, slot) + "\n";
  }
  server.LogDebug("Appended the MOTD Data");

  // The block ends with this line, so it takes CR LF where the lines before it have a bare LF.
  block += ":$$SERVER$$ 376 $$NICKNAME$$ :End of /MOTD command\r\n";
  std::string expanded = ExpandDirReply(server, block, slot);
  server.LogDebug("Sending the MOTD/001-005 block");
  server.SendToDirClient(expanded, slot);
  SendDirHelp(server, slot);
}

// The list is written by hand: when a command or its syntax changes, the text has to be changed
// here too.
void SendDirHelp(Server& server, int slot) {
  SendExpanded(
      server,
      WelcomeBlock({
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :$$B$$$$NETWORK$$ Directory Server Commands:$$B$$",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :LIST - Lists the room names, topics, and modes",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :VERSION - Shows the version the directory server is "
          "running",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :OPER <user> <pass> - If you are an operator, you can "
          "access advanced commands",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :FINDU <nick> - Locates a user on the network",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :CREATE <name> <category> <key> - Creates a room on the "
          "network ($$B$$NOTE: THE SYNTAX HAS CHANGED$$B$$).",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :LISTCATS - Lists all categories that you can create "
          "channels in",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :FINDS <room> - Returns the IP address of a room on the "
          "network",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :INFO - Returns various info about you",
          ":$$SERVER$$ NOTICE $$NICKNAME$$ :QUIT <reason> - Disconnects you from the directory "
          "server",
      }),
      slot);
}

}  // namespace tarvelon::directory
