// Services that misbehaves on its links: malformed, huge and coalesced
// messages. The server keeps serving its clients and keeps the links.

#include <gtest/gtest.h>

#include "services/services_link.h"
#include "tests/support/test_support.h"

namespace tarvelon {
namespace {

using namespace std::chrono_literals;
using testing::LineClient;
using testing::LiveEngine;
using testing::WaitFor;

class ServicesFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    uint16_t controlPort = live_.Call([this] { return live_.engine().services().ControlPort(); });
    uint16_t pipePort = live_.Call([this] { return live_.engine().services().PipePort(); });
    control_ = std::make_unique<LineClient>(controlPort);
    ASSERT_TRUE(control_->connected());
    ASSERT_TRUE(control_->ReadLine().has_value());  // VER greeting
    pipe_ = std::make_unique<LineClient>(pipePort);
    ASSERT_TRUE(pipe_->connected());
    ASSERT_TRUE(WaitFor([this] {
      return live_.Call([this] { return live_.engine().services().ServicesAvailable(); });
    }));
    chat_ = std::make_unique<LineClient>(live_.chatPort());
    chat_->Send("NICK alice\r\nUSER alice host server :Alice\r\nPONG :1\r\n");
    ASSERT_FALSE(chat_->ReadUntil(" 001 ").empty());
    // A room to broadcast to.
    live_.Call([this] {
      Server& s = live_.server();
      s.NameRoom(1, "%#Lobby");
      s.st.Rooms[1].Modes = "nt";
    });
    chat_->Send("JOIN %#Lobby\r\n");
    ASSERT_FALSE(chat_->ReadUntil(" 366 ").empty());
  }

  // A broadcast still reaches the client: the link works and the server too.
  bool BroadcastArrives(const std::string& text) {
    control_->Send("BROADCAST C :" + text + "\r\n");
    auto lines = chat_->ReadUntil(text, 5s);
    return !lines.empty() && lines.back().find("NOTICE %#Lobby :" + text) != std::string::npos;
  }

  LiveEngine live_;
  std::unique_ptr<LineClient> control_;
  std::unique_ptr<LineClient> pipe_;
  std::unique_ptr<LineClient> chat_;
};

TEST_F(ServicesFaults, MalformedMessagesChangeNothing) {
  for (const char* message :
       {"OPEROK\r\n", "OPEROK C\r\n", "OPEROK C alice\r\n", "OPEROK C  Boss 3\r\n",
        "OPEROK D alice Boss 99999999999999\r\n", "OPEROK X alice Boss 1\r\n", "BROADCAST\r\n",
        "BROADCAST D :x\r\n", "\r\n", "\n\n\n", " \r\n", "PONG\r\n"}) {
    control_->Send(message);
  }
  pipe_->Send("PRIVMSG\r\nWHISPER %#Lobby\r\nFNICK alice\r\nFNICK  x\r\n\x16\x16\r\n");
  std::string sent("\x00\xFF\x80 OPEROK C alice", 19);
  control_->Send(sent + "\r\n");
  EXPECT_TRUE(BroadcastArrives("still here"));
  live_.Call([this] {
    const ClientRecord& c = live_.server().st.ChatClients[1];
    EXPECT_EQ(c.NickName, "alice");
    EXPECT_FALSE(c.IsStaff);
  });
}

TEST_F(ServicesFaults, HugeMessagesWithoutALineEndAreSurvived) {
  std::string huge(10 * 1024 * 1024, 'A');
  control_->Send("BROADCAST C :" + huge);
  pipe_->Send("PRIVMSG %#Lobby :" + huge);
  control_->Send("\r\n");
  pipe_->Send("\r\n");
  // Whatever part of the flood reached the room, the next broadcast arrives
  // and the notices were capped.
  control_->Send("BROADCAST C :after the flood\r\n");
  std::vector<std::string> lines = chat_->ReadUntil("after the flood", 30s);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("NOTICE %#Lobby :after the flood"), std::string::npos);
  for (const std::string& line : lines) {
    if (line.starts_with(":chat.test NOTICE")) {
      EXPECT_LE(line.size(), 300u);
    }
  }
  EXPECT_TRUE(live_.Call([this] { return live_.engine().services().ServicesAvailable(); }));
}

TEST_F(ServicesFaults, CoalescedMessagesAreEachHandledInOrder) {
  control_->Send("OPEROK C alice Boss 2\r\nBROADCAST C :one\r\nBROADCAST C :two\r\n");
  auto lines = chat_->ReadUntil(":two", 5s);
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  size_t nick = all.find("NICK :Boss");
  size_t one = all.find("NOTICE %#Lobby :one");
  size_t two = all.find("NOTICE %#Lobby :two");
  ASSERT_NE(nick, std::string::npos) << all;
  ASSERT_NE(one, std::string::npos) << all;
  ASSERT_NE(two, std::string::npos) << all;
  EXPECT_LT(nick, one);
  EXPECT_LT(one, two);
}

// Services answers an OPER by the nickname it was sent. Meanwhile that
// nickname may have changed hands: the grant goes to the connection that
// asked, or to nobody when it has gone, never to the nickname's new holder.
struct GrantRace {
  const char* name;
  const char* askerLine;  // what the asking client does before the answer
  bool askerStays;
};

class GrantRaceTest : public ServicesFaults, public ::testing::WithParamInterface<GrantRace> {};

TEST_P(GrantRaceTest, TheGrantGoesToTheAskingConnectionOnly) {
  const GrantRace& race = GetParam();
  chat_->Send("OPER admin pw\r\n");
  std::vector<std::string> told = control_->ReadUntil("OPER C");  // after CONNECT notices
  ASSERT_FALSE(told.empty());
  ASSERT_EQ(told.back(), "OPER C alice admin pw");
  chat_->Send(race.askerLine);
  if (race.askerStays) {
    ASSERT_FALSE(chat_->ReadUntil("NICK :alice2").empty());
  } else {
    ASSERT_TRUE(chat_->WaitClosed());
    live_.Call([this] {  // the room went with its last member
      live_.server().NameRoom(1, "%#Lobby");
      live_.server().st.Rooms[1].Modes = "nt";
    });
  }
  LineClient newcomer(live_.chatPort());
  newcomer.Send("NICK alice\r\nUSER alice host server :New\r\nPONG :1\r\nJOIN %#Lobby\r\n");
  ASSERT_FALSE(newcomer.ReadUntil(" 366 ").empty());
  const int newcomerSlot = live_.Call([this] { return live_.server().FindRecipient("alice"); });
  ASSERT_NE(newcomerSlot, 0);

  control_->Send("OPEROK C alice Boss 2\r\nBROADCAST C :sync\r\n");
  std::vector<std::string> heard = newcomer.ReadUntil(":sync");
  ASSERT_FALSE(heard.empty());
  for (const std::string& line : heard) EXPECT_EQ(line.find(" 381 "), std::string::npos) << line;
  live_.Call([&] {
    const Server& s = live_.server();
    EXPECT_FALSE(s.st.ChatClients[newcomerSlot].IsStaff);
    EXPECT_EQ(s.st.ChatClients[newcomerSlot].NickName, "alice");
    if (race.askerStays) {
      EXPECT_TRUE(s.st.ChatClients[1].IsStaff);
      EXPECT_EQ(s.st.ChatClients[1].NickName, "Boss");
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    NicknameChangedHands, GrantRaceTest,
    ::testing::Values(GrantRace{"AskerQuitsAndANewcomerTakesSlotAndNickname", "QUIT :bye\r\n", false},
                      GrantRace{"AskerRenamesAndANewcomerTakesTheNickname", "NICK alice2\r\n", true}),
    [](const ::testing::TestParamInfo<GrantRace>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelon
