// LISTROOMS, the room list of a category for the web page's room picker.

#include <gtest/gtest.h>

#include <string>

#include "tests/directory/dir_fixture.h"

namespace tarvelon {
namespace {

using testing::DirFixture;

// Checks which rooms LISTROOMS shows, to whom and in what form. Populate fills the tables directly
// through AddRoom, so no CREATE rules apply, and each case then runs one command on a new engine
// and compares the whole reply. The rooms differ in category, modes and member count so that a
// wrongly listed or missing one shows up.
void AddRoom(Server& server, int index, const char* name, const char* category, int members,
             const char* topic, const char* modes = "tn") {
  server.NameRoom(index, name);
  RoomRecord& room = server.st.Rooms[index];
  room.Category = category;
  room.Members = static_cast<int16_t>(members);
  room.Topic = topic;
  room.Modes = modes;
}

void Populate(Server& server) {
  server.st.Categories[1] = {"GN", "General", true};
  server.st.Categories[2] = {"CP", "Computers", true};
  server.st.Categories[3] = {"ST", "Staff room", false};
  AddRoom(server, 1, "%#Lobby", "GN", 3, "Come\\bin");
  AddRoom(server, 2, "%#Code", "CP", 1, "");
  AddRoom(server, 3, "%#Hidden", "GN", 2, "secret", "stn");
  // The p in the modes keeps this room out of the list, as the s does for %#Hidden. A limit alone
  // does not: %#Limit is listed, even with no members.
  AddRoom(server, 4, "%#Closed", "GN", 2, "private", "ptnl 20");
  AddRoom(server, 5, "%#Staff", "ST", 1, "ops");
  AddRoom(server, 6, "%#Limit", "GN", 0, "$$NICKNAME$$", "tnl 50");  // texts are not expanded
}

TEST(ListRoomsTest, ListedRoomsOfTheCategoryWithCountsAndTopics) {
  const std::string end = ":dir.test 323 bob :End of /LIST\r\n";
  struct Case {
    const char* nick;
    const char* line;
    std::string reply;
  } cases[] = {
      {"bob", "LISTROOMS gn",
       ":dir.test 322 bob %#Lobby 3 :Come\\bin\r\n:dir.test 322 bob %#Limit 0 :$$NICKNAME$$\r\n" + end},
      {"bob", "LISTROOMS CP", ":dir.test 322 bob %#Code 1 :\r\n" + end},
      {"bob", "LISTROOMS *",
       ":dir.test 322 bob %#Lobby 3 :Come\\bin\r\n:dir.test 322 bob %#Code 1 :\r\n"
       ":dir.test 322 bob %#Limit 0 :$$NICKNAME$$\r\n" + end},
      {"bob", "LISTROOMS ST", ":dir.test 908 bob :No permissions to perform command\r\n"},
      {"'op", "LISTROOMS ST", ":dir.test 322 'op %#Staff 1 :ops\r\n:dir.test 323 'op :End of /LIST\r\n"},
      {"bob", "LISTROOMS QQ", ":dir.test 701 bob :Category not found\r\n"},
      {"bob", "LISTROOMS", ":dir.test 461 bob LISTROOMS :Not enough parameters\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.nick) + " " + c.line);
    DirFixture f;
    Populate(f.server());
    f.Connect();
    // The name is written straight into the record because NICK refuses a leading apostrophe, the
    // mark that opens the staff category.
    f.client().NickName = c.nick;
    EXPECT_EQ(f.Line(c.line), c.reply);
  }
}

TEST(ListRoomsTest, StrictDialectKnowsNoSuchCommand) {
  DirFixture f;
  Populate(f.server());
  // Changing a copy and setting it back keeps the other extended settings as they were.
  ExtendedSettings settings = f.server().extended();
  settings.strictDialect = true;
  f.server().SetExtendedSettings(settings);
  f.Connect();
  f.client().NickName = "bob";
  EXPECT_EQ(f.Line("LISTROOMS GN"), ":dir.test 421 bob LISTROOMS :Unknown command\r\n");
}

}  // namespace
}  // namespace tarvelon
