#include "directory/directory_server.h"

#include <string_view>

#include "core/text.h"
#include "protocol/auth.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "directory/welcome.h"

namespace tarvelon {

namespace {

struct DirCommand {
  std::string_view name;
  void (*handle)(DirRequest&);
};

// Matched in this order against the upper-cased first word; the first match
// handles the line.
constexpr DirCommand kDirCommands[] = {
    {"AUTH", DirAuth},         {"IRCVERS", DirIrcVers},   {"FINDS", FindRoomServer},
    {"CREATE", CreateRoom},    {"VERSION", DirVersion},   {"NOOP", DirNoop},
    {"NICK", DirNick},         {"USER", DirUser},         {"PONG", DirPong},
    {"IRCX", DirIrcx},         {"JOIN", DirJoin},         {"USERHOST", DirUserHost},
    {"COMMANDS", DirCommands}, {"QUIT", DirQuit},         {"MODE", DirMode},
    {"INFO", DirInfo},         {"CREDITS", SendDirCredits}, {"LISTCATS", ListCategories},
    {"ABOUT", SendDirAbout},   {"OPER", DirOper},
};

}  // namespace

void DirAuth(DirRequest& r) {
  if (HandleAuth(r.server(), Side::Directory, r.line(), r.slot())) {
    directory::SendDirShortWelcome(r.server(), r.slot());
  }
}

void DirIrcVers(DirRequest& r) { HandleIrcVers(r.server(), Side::Directory, r.line(), r.slot()); }

DirectoryServer::DirectoryServer(Server& server) : server_(server) {
  server_.SetDirectoryHandler(this);
}

LineOutcome DirectoryServer::HandleDirectoryLine(std::string line, int slot) {
  if (line.empty()) return LineOutcome::SlotKept;
  DirRequest request(server_, std::move(line), slot);
  std::string command = ToUpper(request.Word(0));
  auto handle = DirUnknown;
  for (const DirCommand& entry : kDirCommands) {
    if (command == entry.name) {
      handle = entry.handle;
      break;
    }
  }
  handle(request);
  return request.Released() ? LineOutcome::SlotReleased : LineOutcome::SlotKept;
}

}  // namespace tarvelon
