// The two reply expanders: fill rules, step order and pass-through.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/version.h"
#include "protocol/reply_templates.h"
#include "tests/directory/dir_fixture.h"

namespace tarvelon {
namespace {

using testing::DirFixture;
using testing::LoopbackIdent;

// One case: setup adjusts a client that is already connected, and may be left empty when the
// fixture's own values are enough. The reply is then expanded for slot 1 and compared with
// expected.
struct DirCase {
  const char* name;
  std::function<void(DirFixture&)> setup;
  std::string reply;
  std::string expected;
};

TEST(ExpandDirReplyTest, FillsAndStepOrder) {
  const std::string masked = MaskIP("127.0.0.1");
  // The expected values pin the order of the replacement steps, since text put in by one step is
  // searched by the steps after it. A nickname of x$$B$$y becomes x\x02y because $$B$$ is replaced
  // later, while a nickname of $$SERVER$$ stays as it is because that step has already run. Moving
  // a step changes these results.
  const DirCase cases[] = {
      {"empty nickname", {}, "$$SERVER$$ $$NICKNAME$$", "dir.test nickname"},
      {"ident filled before use", {}, "$$IDENT$$|$$ID$$", LoopbackIdent() + "|" + masked},
      {"id of ident without at", [](DirFixture& f) { f.client().Ident = "plain"; }, "$$ID$$",
       "plain"},
      {"email without USER", {}, "E-Mail Address: $$EMAIL$$", "E-Mail Address: @"},
      {"email",
       [](DirFixture& f) {
         // The two parts are joined with "@" whether or not they are filled: "a" and "b" give
         // "a@b", and the case with neither gives a lone "@".
         f.client().UEmailID = "a";
         f.client().UEmailServer = "b";
       },
       "$$EMAIL$$", "a@b"},
      {"client name and version",
       [](DirFixture& f) { f.client().ClientVers = "MSN-OCX!9.02.0310.2401"; },
       "$$CLIENT$$/$$CVERSION$$", "MSN-OCX/9.02.0310.2401"},
      {"no client text", {}, "$$CLIENT$$/$$CVERSION$$", "Unknown/Unknown"},
      {"client without bang", [](DirFixture& f) { f.client().ClientVers = "mirc"; },
       "$$CLIENT$$/$$CVERSION$$", "mirc/Unknown"},
      {"two bangs", [](DirFixture& f) { f.client().ClientVers = "a!b!c"; },
       "$$CLIENT$$/$$CVERSION$$", "a/b"},
      {"client naming a later placeholder",
       [](DirFixture& f) { f.client().ClientVers = "$$CVERSION$$!x"; }, "$$CLIENT$$", "x"},
      {"protocol unknown", {}, "$$PROTOCOL$$", "Unknown"},
      {"protocol IRC7", [](DirFixture& f) { f.client().IRCVers = kIRC7; }, "$$PROTOCOL$$", "IRC7"},
      {"later placeholder in a value is replaced",
       [](DirFixture& f) { f.client().NickName = "x$$B$$y"; }, "$$NICKNAME$$", "x\x02y"},
      {"earlier placeholder in a value stays",
       [](DirFixture& f) { f.client().NickName = "$$SERVER$$"; }, "$$NICKNAME$$", "$$SERVER$$"},
      {"unknown and chat placeholders pass",
       {},
       "$$nickname$$ $$ROOM$$ $$MAX$$ $$FOO$$",
       "$$nickname$$ $$ROOM$$ $$MAX$$ $$FOO$$"},
      {"server address from the socket", {}, "$$SERVERADDR$$", "192.0.2.7"},
      {"server address from ServerIP",
       [](DirFixture& f) { f.server().st.ServerIP = "198.51.100.1"; }, "$$SERVERADDR$$",
       "198.51.100.1"},
      {"host name", [](DirFixture& f) { f.transport().hostName = "host.example"; }, "$$HOSTNAME$$",
       "host.example"},
      {"versions and codes",
       {},
       "$$VERSION$$ $$SMALLVERSION$$ $$B$$$$U$$",
       std::string(VersionString) + " " + SmallVersion + " \x02\x1F"},
      {"network and startup", [](DirFixture& f) { f.server().st.StartupTime = "T0"; },
       "$$NETWORK$$ @ $$STARTUP$$", "Net Name @ T0"},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, because expanding a reply writes the nickname and ident into
    // the client record and would affect the next case.
    DirFixture f([](ServerOptions& o) { o.LongName = "Net Name"; });
    // What $$SERVERADDR$$ shows unless a case sets ServerIP, which takes precedence over the
    // socket's address.
    f.transport().localAddress = "192.0.2.7";
    f.Connect();
    // Runs after Connect so that its values are the ones the expander reads. The check is needed
    // because calling an empty std::function throws.
    if (c.setup) c.setup(f);
    EXPECT_EQ(ExpandDirReply(f.server(), c.reply, 1), c.expected);
  }
}

TEST(ExpandDirReplyTest, FillsStayInTheRecord) {
  DirFixture f;
  f.Connect();
  // The result is ignored on purpose: the nickname and ident are filled in the record even when
  // the text has no placeholder that asks for them.
  ExpandDirReply(f.server(), "no placeholders", 1);
  EXPECT_EQ(f.client().NickName, "nickname");
  EXPECT_EQ(f.client().Ident, LoopbackIdent());
}

TEST(ExpandChatReplyTest, IdentShownAsItStandsThenFilled) {
  DirFixture f;
  f.rec().ConnectChat(1);
  // The ident is still empty when its step runs, hence nothing between the two bars, yet $$ID$$ in
  // the same reply already gives the masked address. The second expansion then finds the ident
  // filled.
  EXPECT_EQ(ExpandChatReply(f.server(), "[$$NICKNAME$$|$$IDENT$$|$$ID$$]", 1),
            "[*||" + MaskIP("127.0.0.1") + "]");
  EXPECT_EQ(f.server().st.ChatClients[1].NickName, "*");
  EXPECT_EQ(ExpandChatReply(f.server(), "[$$IDENT$$]", 1), "[" + LoopbackIdent() + "]");
}

TEST(ExpandChatReplyTest, ChatPlaceholdersAndPassThrough) {
  DirFixture f;
  f.rec().ConnectChat(1);
  ClientRecord& c = f.server().st.ChatClients[1];
  f.server().SetChatNick(1, "bob");
  f.server().NameRoom(1, "%#Lobby");
  f.server().SetChatRoom(1, "%#Lobby", 1);
  f.server().SetStaff(1, true, 0);
  // Set so that $$CLIENT$$ and $$CVERSION$$ would have something to show. Their passing through
  // unchanged proves that the chat expander doesn't know them, not that the value was missing.
  c.ClientVers = "a!b";
  EXPECT_EQ(ExpandChatReply(f.server(), "$$SERVER$$ $$ROOM$$ $$OPS$$ $$CHANS$$", 1),
            "chat.test %#Lobby 1 1");
  EXPECT_EQ(ExpandChatReply(f.server(), "$$EMAIL$$ $$CLIENT$$ $$CVERSION$$", 1),
            "$$EMAIL$$ $$CLIENT$$ $$CVERSION$$");
}

// A maximum below the count beside it is a plainly wrong figure: the users
// are counted (which raises the peak) before the peak is shown.
TEST(ExpandChatReplyTest, MaxIsNeverBelowTheUsersCounted) {
  DirFixture f;
  for (int slot = 1; slot <= 5; ++slot) f.rec().ConnectChat(slot);
  // One below the five connected clients. Counting first lifts the peak from 4 to 5, so both
  // figures read 5; showing the peak before counting would print "5 Max: 4".
  f.server().st.PeakUsers = 4;
  const std::string reply =
      ":$$SERVER$$ 265 $$NICKNAME$$ :Current local users: $$USERS$$ Max: $$MAX$$";
  EXPECT_EQ(ExpandChatReply(f.server(), reply, 1),
            ":chat.test 265 * :Current local users: 5 Max: 5");
  // A peak above the present count is kept: five users against 9 still shows 9.
  f.server().st.PeakUsers = 9;
  EXPECT_EQ(ExpandChatReply(f.server(), reply, 1),
            ":chat.test 265 * :Current local users: 5 Max: 9");
  // The counts run on every expansion, with or without their placeholders.
  for (int slot = 6; slot <= 10; ++slot) f.rec().ConnectChat(slot);
  // Only the side effect matters here: ten connected clients lift the peak from 9 to 10 although
  // the text shows neither figure.
  ExpandChatReply(f.server(), "nothing", 1);
  EXPECT_EQ(f.server().st.PeakUsers, 10);
}

}  // namespace
}  // namespace tarvelon
