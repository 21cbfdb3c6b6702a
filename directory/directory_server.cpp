#include "directory/directory_server.h"

#include <string_view>

#include "core/command_table.h"
#include "core/text.h"
#include "protocol/auth.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "directory/welcome.h"

namespace tarvelon {

namespace {

bool IsIrcxClient(DirRequest& r) { return r.client().IRCVers == kIRCX; }
bool IsNotIrcxClient(DirRequest& r) { return r.client().IRCVers != kIRCX; }

using DirCommand = CommandRow<void (*)(DirRequest&), bool (*)(DirRequest&)>;
constexpr ShortLine kIgnored = ShortLine::Ignored;
// Flood-budget costs beyond kLineCost: a lookup through the tables, a walk
// of the whole room table (LISTROOMS), and CREATE, which takes a room of a
// table every user shares.
constexpr int kLookup = 2;
constexpr int kWholeTable = 5;
constexpr int kFillsTable = 5;

// Matched in this order against the upper-cased first word; the first row
// that applies handles the line. The directory has no gate: every row is
// open before a nickname. Columns: name, handler, fewest and most
// parameters, what a line outside them gets, passes before a nickname,
// dialect filter, flood-budget cost.
constexpr DirCommand kDirCommands[] = {
    {"AUTH", DirAuth, 0, kAnyParams, kIgnored, true},
    {"IRCVERS", DirIrcVers, 0, kAnyParams, kIgnored, true},
    {"FINDS", FindRoomServer, 1, kAnyParams, ShortLine::NotEnoughParams, true, nullptr, kLookup},
    {"CREATE", CreateRoomIrcx, 3, kAnyParams, ShortLine::NotEnoughParams, true, IsIrcxClient,
     kFillsTable},
    {"CREATE", CreateRoomMsn, 8, kAnyParams, ShortLine::NotEnoughParams, true, IsNotIrcxClient,
     kFillsTable},
    {"VERSION", DirVersion, 0, kAnyParams, kIgnored, true},
    {"NOOP", DirNoop, 0, kAnyParams, kIgnored, true},
    {"NICK", DirNick, 1, kAnyParams, ShortLine::NotEnoughParams, true},
    {"USER", DirUser, 4, kAnyParams, ShortLine::NotEnoughParams, true},
    {"PONG", DirPong, 1, kAnyParams, kIgnored, true},
    {"IRCX", DirIrcx, 0, kAnyParams, kIgnored, true},
    {"JOIN", DirJoin, 0, kAnyParams, kIgnored, true},
    {"USERHOST", DirUserHost, 1, kAnyParams, ShortLine::NotEnoughParams, true},
    {"COMMANDS", DirCommands, 0, kAnyParams, kIgnored, true},
    {"QUIT", DirQuit, 0, kAnyParams, kIgnored, true},
    {"MODE", DirMode, 0, kAnyParams, kIgnored, true},
    {"INFO", DirInfo, 0, kAnyParams, kIgnored, true},
    {"CREDITS", SendDirCredits, 0, kAnyParams, kIgnored, true},
    {"LISTCATS", ListCategories, 0, kAnyParams, kIgnored, true, nullptr, kLookup},
    {"LISTROOMS", ListRooms, 1, 1, ShortLine::NotEnoughParams, true, ListsRooms, kWholeTable},
    {"ABOUT", SendDirAbout, 0, kAnyParams, kIgnored, true},
    {"OPER", DirOper, 2, 2, ShortLine::NotEnoughParams, true},
};

}  // namespace

void DirAuth(DirRequest& r) {
  if (HandleAuth(r.server(), Side::Directory, r.line(), r.slot())) {
    directory::SendDirShortWelcome(r.server(), r.slot());
  }
}

void DirIrcVers(DirRequest& r) { HandleIrcVers(r.server(), Side::Directory, r.line(), r.slot()); }

int DirectoryServer::LineCost(std::string_view line) const {
  return LineCostIn(kDirCommands, line);
}

DirectoryServer::DirectoryServer(Server& server) : server_(server) {
  server_.SetDirectoryHandler(this);
}

LineOutcome DirectoryServer::HandleDirectoryLine(std::string line, int slot) {
  if (line.empty()) return LineOutcome::SlotKept;
  DirRequest request(server_, std::move(line), slot);
  std::string command = ToUpper(request.Word(0));
  const DirCommand* row = FindCommandRow(
      kDirCommands, command, [&](const DirCommand& r) { return r.applies(request); });
  if (row == nullptr) {
    DirUnknown(request);
  } else if (!row->ParamsFit(static_cast<int>(request.P()))) {
    if (row->shortLine == ShortLine::NotEnoughParams) {
      request.Reply(NotEnoughParamsReply(row->name));
    }
  } else {
    row->handler(request);
  }
  return request.Released() ? LineOutcome::SlotReleased : LineOutcome::SlotKept;
}

}  // namespace tarvelon
