/*
 * Checks the commands that Services sends down the pipe: PRIVMSG, WHISPER and FNICK. A read is cut
 * into lines, which are handled in order, each reaching a room, a single client or nobody. Errors
 * go back over the pipe as 401 replies, which the tests collect from the log, while deliveries are
 * read from each client's output.
 */
#include <gtest/gtest.h>

#include "tests/services/services_fixture.h"

namespace tarvelon {
namespace {

using testing::ServicesFixture;

const std::string kFrom = ":'-Services-!Services@chat.test";

TEST(PipeRead, LinesAreCutAtLfAndEmptyOnesSkipped) {
  // Line ends are dropped here, whereas SplitControlRead keeps them.
  EXPECT_EQ(SplitPipeRead("PRIVMSG a :one\r\nFNICK a b\r\n"),
            (std::vector<std::string>{"PRIVMSG a :one", "FNICK a b"}));
  EXPECT_TRUE(SplitPipeRead("\r\n").empty());
  // A line holding nothing but \x16 characters counts as empty.
  EXPECT_TRUE(SplitPipeRead("\x16\x16\r\n\x16").empty());
  EXPECT_EQ(SplitPipeRead("PRIVMSG a :no end"), (std::vector<std::string>{"PRIVMSG a :no end"}));
}

class PipeLinesTest : public ServicesFixture {
 protected:
  // Two clients share a room, one sits in another and one is in none, so a line that reaches too
  // many clients shows up. What the set-up itself sent is thrown away.
  void SetUp() override {
    Chat(1, "alice", "%#Lobby");
    Chat(2, "bob", "%#Lobby");
    Chat(3, "carol", "%#Other");
    Chat(4, "dave");
    TakeAll();
  }
  std::string Replies() {
    std::string all;
    // Skips the seven characters of "PIPE-> ", leaving the replies as they are sent.
    for (const std::string& line : LoggedWith("PIPE-> ")) all += line.substr(7);
    return all;
  }
  std::string NoSuch(const std::string& name) {
    return ":chat.test 401 '-Services- " + name + " :No such nick/channel\r\n";
  }
};

TEST_F(PipeLinesTest, PrivmsgToARoomOrANickname) {
  Pipe("PRIVMSG %#lobby :hi there\r\n");
  EXPECT_EQ(Take(1), kFrom + " PRIVMSG %#lobby :hi there\r\n");
  EXPECT_EQ(Take(2), kFrom + " PRIVMSG %#lobby :hi there\r\n");
  EXPECT_EQ(Take(3), "");
  EXPECT_TRUE(Logged("PIPE<- PRIVMSG %#lobby :hi there"));

  // The command and the nickname match in any case, and the text starts after the first colon, so
  // the second one stays in it.
  Pipe("privmsg DAVE :psst: a colon\r\n");
  EXPECT_EQ(Take(4), kFrom + " PRIVMSG DAVE :psst: a colon\r\n");
  // Without a colon the whole line is the text.
  Pipe("PRIVMSG dave hello");
  EXPECT_EQ(Take(4), kFrom + " PRIVMSG dave :PRIVMSG dave hello\r\n");
  EXPECT_EQ(Replies(), "");
}

TEST_F(PipeLinesTest, PrivmsgToAMissingRoomGets401ButAMissingNickNothing) {
  // Only #nope is answered. #%odd isn't taken for a room name, so like an unknown nickname it is
  // dropped silently, as is a command without a target.
  Pipe("PRIVMSG #nope :x\r\nPRIVMSG nobody :x\r\nPRIVMSG #%odd :x\r\nPRIVMSG\r\n");
  EXPECT_EQ(Replies(), NoSuch("#nope"));
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(Take(slot), "");
}

TEST_F(PipeLinesTest, WhisperGoesToTheNamedClient) {
  Pipe("WHISPER %#Other dave :a secret\r\n");
  // Membership of the named room is not checked.
  EXPECT_EQ(Take(4), kFrom + " WHISPER %#Other dave :a secret\r\n");
  // The room is checked before the nickname, so %#Nope is reported although dave exists. In the
  // third line dave stands where a room belongs and is reported as missing.
  Pipe("WHISPER %#Nope dave :x\r\nWHISPER %#Lobby nobody :x\r\nWHISPER dave alice :x\r\n"
       "WHISPER %#Lobby\r\n");
  EXPECT_EQ(Replies(), NoSuch("%#Nope") + NoSuch("nobody") + NoSuch("dave"));
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(Take(slot), "");
}

TEST_F(PipeLinesTest, ForcedNickIsSeenByTheRoomOrTheClientAlone) {
  server().st.ChatClients[2].Level = 3;
  Pipe("FNICK BOB robert\r\nFNICK dave david\r\n");
  const std::string bobLine = ":bob!bob@GateKeeper NICK :robert\r\n";
  EXPECT_EQ(Take(1), bobLine);
  EXPECT_EQ(Take(2), bobLine);
  EXPECT_EQ(Take(3), "");
  EXPECT_EQ(Take(4), ":dave!dave@GateKeeper NICK :david\r\n");
  EXPECT_EQ(server().st.ChatClients[2].NickName, "robert");
  EXPECT_EQ(server().st.ChatClients[4].NickName, "david");
  EXPECT_EQ(LoggedWith("* "), (std::vector<std::string>{"* IsStaff: False", "* Level: 3",
                                                        "* IsStaff: False", "* Level: 0"}));
  // An unknown nickname, a missing new nickname, and an empty old one, which would otherwise match
  // the free slot 5.
  Pipe("FNICK nobody x\r\nFNICK robert\r\nFNICK  ghost\r\n");
  EXPECT_EQ(server().st.ChatClients[2].NickName, "robert");
  EXPECT_EQ(server().st.ChatClients[5].NickName, "");
  EXPECT_EQ(Replies(), "");
}

TEST_F(PipeLinesTest, LinesOfOneReadAreHandledInOrder) {
  // The last message finds david only because the rename before it has already taken effect.
  Pipe("PRIVMSG dave :one\r\nFNICK dave david\r\nPRIVMSG david :two\r\n");
  EXPECT_EQ(Take(4), kFrom + " PRIVMSG dave :one\r\n:dave!dave@GateKeeper NICK :david\r\n" +
                         kFrom + " PRIVMSG david :two\r\n");
}

TEST_F(PipeLinesTest, SendToPipeIsTracedEvenWhenDropped) {
  link().SendToPipe(":alice!alice@GateKeeper PRIVMSG '-Services- :help\r\n");
  EXPECT_TRUE(Logged("PIPE-> :alice!alice@GateKeeper PRIVMSG '-Services- :help\r\n"));
}

}  // namespace
}  // namespace tarvelon
