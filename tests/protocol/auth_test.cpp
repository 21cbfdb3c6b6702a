// The GateKeeper and NTLM emulation and IRCVERS on both servers.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "protocol/auth.h"
#include "protocol/auth_messages.h"
#include "tests/directory/dir_fixture.h"

namespace tarvelon {
namespace {

using testing::DirFixture;
using testing::LoopbackIdent;
using testing::TempDir;

// Sends AUTH and IRCVERS lines, through the fixture's Line for the directory and straight to the
// handlers for the chat server, then compares the reply with the fields stored on the client.
// Challenge replies first pass through ChallengeOf, which cuts off the prefix and line end, and
// Unescape, which turns each backslash followed by 0 into a NUL byte and leaves other backslashes
// as they are. The resulting binary message is checked by size and bytes, and for NTLM also by a
// Python parser run as a separate process.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '0') {
      out += '\0';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The message of an "AUTH <package> S :" challenge line: exactly one line.
std::string ChallengeOf(const std::string& sent, const std::string& prefix) {
  EXPECT_TRUE(sent.starts_with(prefix)) << sent;
  EXPECT_TRUE(sent.ends_with("\r\n"));
  std::string escaped = sent.substr(prefix.size(), sent.size() - prefix.size() - 2);
  // Checked before unescaping: a raw CR or LF here would split the challenge into two protocol
  // lines.
  EXPECT_EQ(escaped.find_first_of("\r\n"), std::string::npos);
  return Unescape(escaped);
}

TEST(AuthTest, GateKeeperChallengeIsByteExact) {
  DirFixture f;
  f.Connect();
  std::string message =
      ChallengeOf(f.Line("AUTH GateKeeper I :\\0whatever"), "AUTH GateKeeper S :");
  ASSERT_EQ(message.size(), 24u);
  // The explicit length 16 is needed because the literal holds NUL bytes; without it the string
  // would end after "GKSSP".
  EXPECT_EQ(message.substr(0, 16),
            std::string("GKSSP\0\xFD\x7F\x03\0\0\0\x02\0\0\0", 16));
  EXPECT_EQ(message, GateKeeperChallenge());
  // The same challenge for every client.
  f.Connect(2);
  EXPECT_EQ(ChallengeOf(f.Line("AUTH GateKeeper I :x", 2), "AUTH GateKeeper S :"), message);
}

// Parses an NTLM challenge with impacket and prints its fields, one a line.
constexpr const char* kNtlmParser = R"PY(
import sys
from impacket.ntlm import NTLMAuthChallenge, AV_PAIRS
data = open(sys.argv[1], 'rb').read()
c = NTLMAuthChallenge()
c.fromString(data)
print('flags=%08x' % c['flags'])
print('challenge=%s' % c['challenge'].hex())
print('target=%s' % c['domain_name'].decode('utf-16le'))
av = AV_PAIRS(c['TargetInfoFields'])
for key in av.fields:
    print('av%d=%s' % (key, av[key][1].decode('utf-16le')))
)PY";

// Writes the message and the script into the given directory, runs the script and returns what it
// printed. Stderr is merged in, so a traceback or a missing impacket shows up in the failed
// comparison instead of vanishing. The exit status is not looked at, and a pipe that cannot be
// opened gives an empty string.
std::string RunParser(const TempDir& dir, const std::string& message) {
  dir.Write("challenge.bin", message);
  dir.Write("parse.py", kNtlmParser);
  std::string command =
      "/usr/bin/python3 " + dir.File("parse.py") + " " + dir.File("challenge.bin") + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// Lowercase, to match Python's hex(). The loop variable is unsigned so that a byte such as 0x89
// prints as "89"; a negative char would widen to ffffff89 and be cut to "ff" by the three-byte
// buffer.
std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(AuthTest, NtlmChallengeReadsBackWithAnIndependentParser) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  DirFixture f;
  f.Connect();
  std::string message = ChallengeOf(f.Line("AUTH NTLM I :x"), "AUTH NTLM S :");
  // With the names printed below: 48 header bytes, 4 for the target TV, 20 for five pair headers,
  // then values of 4, 24, 50 and 76 bytes, 226 together. Changing a name changes this number.
  ASSERT_EQ(message.size(), 226u);
  // The flags in little-endian order; the parser prints the same four bytes as 20898205.
  EXPECT_EQ(message.substr(20, 4), "\x05\x82\x89\x20");

  std::string parsed = RunParser(f.rec().dir, message);
  // The challenge bytes are copied from the message itself, so this checks where they sit and not
  // their value. The pairs are expected in the order 2, 1, 4, 3, with the empty pair 0 closing the
  // list.
  EXPECT_EQ(parsed,
            "flags=20898205\n"
            "challenge=" + Hex(message.substr(24, 8)) + "\n"
            "target=TV\n"
            "av2=TV\n"
            "av1=TARVELONCHAT\n"
            "av4=chat.tarvelon.example.org\n"
            "av3=TARVELONCHAT.chat.tarvelon.example.org\n"
            "av0=\n");
}

TEST(AuthTest, NtlmLayoutFollowsTheNameLengths) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  TempDir dir;
  // Three names of different lengths (6, 2 and 9 characters), so a length or offset taken from the
  // wrong name would show. The total comes to 138 bytes.
  NTLMNames names{"ABCDEF", "PC", "x.example"};
  std::string message = NTLMChallenge(names);
  // 48 header bytes, the target name, then five pairs of 4 header bytes
  // and their values: D, C, N and C.N in UTF-16.
  EXPECT_EQ(message.size(), 48u + 12 + 20 + 12 + 4 + 18 + 24);
  std::string parsed = RunParser(dir, message);
  EXPECT_TRUE(parsed.starts_with("flags=20898205\n")) << parsed;
  EXPECT_NE(parsed.find("target=ABCDEF\nav2=ABCDEF\nav1=PC\nav4=x.example\nav3=PC.x.example\n"),
            std::string::npos)
      << parsed;
}

// Shared by the directory and chat tests. The directory compares `expected` as a prefix, the chat
// server as the whole output.
struct AuthCase {
  const char* line;
  bool emulate;
  std::string expected;  // before any welcome block
  int32_t authMethod;
  std::string ident;
};

TEST(AuthTest, DirectoryCompletions) {
  const std::string gk = "AUTH * " + LoopbackIdent() + " 0\r\n";
  const std::string ntlmIdent = MaskIP("127.0.0.1") + "@tv";
  const AuthCase cases[] = {
      {"AUTH GateKeeper S :answer", true, gk, kAuthGateKeeper, LoopbackIdent()},
      {"AUTH GateKeeper I :first", false, gk, kAuthGateKeeper, LoopbackIdent()},
      {"AUTH NTLM S :answer", true, "AUTH NTLM * " + ntlmIdent + " 0\r\n", kAuthNTLM, ntlmIdent},
      {"AUTH NTLM I :first", false, "AUTH NTLM * " + ntlmIdent + " 0\r\n", kAuthNTLM, ntlmIdent},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.line);
    DirFixture f([&c](ServerOptions& o) { o.EmulateGateKeeper = o.EmulateNTLM = c.emulate; });
    f.Connect();
    std::string sent = f.Line(c.line);
    // Has to stop the test on a mismatch: the substr below throws if the reply is shorter than the
    // expected prefix.
    ASSERT_TRUE(sent.starts_with(c.expected)) << sent;
    std::string rest = sent.substr(c.expected.size());
    if (c.authMethod == kAuthGateKeeper) {
      // The short welcome follows every GateKeeper completion here.
      EXPECT_TRUE(rest.starts_with(":dir.test 001 nickname :Welcome to the ")) << rest;
      EXPECT_TRUE(rest.ends_with(":dir.test 376 nickname :End of /MOTD command\r\n"));
    } else {
      // NTLM completions on the directory end with the AUTH line; no welcome follows.
      EXPECT_EQ(rest, "");
    }
    EXPECT_EQ(f.client().AuthMethod, c.authMethod);
    EXPECT_EQ(f.client().Ident, c.ident);
  }
}

TEST(AuthTest, ChatCompletions) {
  const std::string ntlmIdent = MaskIP("127.0.0.1") + "@tv";
  const AuthCase cases[] = {
      {"AUTH GateKeeper S :answer", true, "AUTH GateKeeper * " + LoopbackIdent() + " 0\r\n",
       kAuthGateKeeper, LoopbackIdent()},
      {"AUTH GateKeeper I :first", false, "AUTH * " + LoopbackIdent() + " 0\r\n",
       kAuthGateKeeper, LoopbackIdent()},
      {"AUTH NTLM S :answer", true, "AUTH NTLM S :OK\r\nAUTH NTLM * " + ntlmIdent + " 0\r\n",
       kAuthNTLM, ntlmIdent},
      {"AUTH NTLM I :first", false, "AUTH NTLM S :OK\r\nAUTH NTLM * " + ntlmIdent + " 0\r\n",
       kAuthNTLM, ntlmIdent},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.line);
    DirFixture f([&c](ServerOptions& o) { o.EmulateGateKeeper = o.EmulateNTLM = c.emulate; });
    f.rec().ConnectChat(1);
    // Called directly because the fixture's Line feeds the directory side. The client in slot 1
    // comes from ConnectChat.
    HandleAuth(f.server(), Side::Chat, c.line, 1);
    // Whole output, so it also shows that no welcome follows on the chat server and that NTLM
    // sends its S :OK line before the completion.
    EXPECT_EQ(f.transport().Take(Side::Chat, 1), c.expected);
    EXPECT_EQ(f.server().st.ChatClients[1].AuthMethod, c.authMethod);
    EXPECT_EQ(f.server().st.ChatClients[1].Ident, c.ident);
  }
}

TEST(AuthTest, RefusalsChangeNothing) {
  struct Refusal {
    const char* line;
    std::string reply;
    const char* debug;
  };
  // Package names and the type letter are matched by exact case: "gatekeeper" is an unsupported
  // package (912), while "i" fails as a challenge type (910). A null `debug` means the log is not
  // checked for that case.
  const Refusal cases[] = {
      {"AUTH GateKeeper I", ":dir.test 461 nickname AUTH :Not enough parameters\r\n", nullptr},
      {"AUTH NTLM X data", ":dir.test 910 nickname :Authentication Failed\r\n",
       "Unknown Auth Challenge Type"},
      {"AUTH GateKeeper i data", ":dir.test 910 nickname :Authentication Failed\r\n",
       "Unknown Auth Challenge Type"},
      {"AUTH ANON I data", ":dir.test 912 nickname :Unsupported authentication package\r\n",
       "Unsupported Auth Package"},
      {"AUTH gatekeeper I data", ":dir.test 912 nickname :Unsupported authentication package\r\n",
       "Unsupported Auth Package"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh fixture for each case, so a debug text left by an earlier refusal cannot satisfy the
    // search below.
    DirFixture f;
    f.Connect();
    EXPECT_EQ(f.Line(c.line), c.reply);
    EXPECT_EQ(f.client().AuthMethod, 0);
    if (c.debug) {
      EXPECT_NE(f.DebugLog().find(c.debug), std::string::npos);
    }
  }
}

TEST(IrcVersTest, StoresTheVariantWithoutReplyOnTheDirectory) {
  struct VersCase {
    const char* line;
    int32_t ircVers;
    const char* clientVers;
  };
  // The dialect name is matched by exact case too: "irc8" is stored as unknown, yet its client
  // text is kept all the same.
  const VersCase cases[] = {
      {"IRCVERS IRC8 MSN-OCX!9.02.0310.2401", kIRC8, "MSN-OCX!9.02.0310.2401"},
      {"IRCVERS IRC7 x", kIRC7, "x"},
      {"IRCVERS IRC5 x", kIRC5, "x"},
      {"IRCVERS IRCX x", kIRCX, "x"},
      {"IRCVERS FOO text", kUnknownDialect, "text"},
      {"IRCVERS irc8 text", kUnknownDialect, "text"},
  };
  for (const VersCase& c : cases) {
    SCOPED_TRACE(c.line);
    DirFixture f;
    f.Connect();
    // Preset so that the unknown cases prove the handler overwrites the old dialect and does not
    // just leave the initial value.
    f.client().IRCVers = kIRCX;
    EXPECT_EQ(f.Line(c.line), "");
    EXPECT_EQ(f.client().IRCVers, c.ircVers);
    EXPECT_EQ(f.client().ClientVers, c.clientVers);
  }
  DirFixture f;
  f.Connect();
  EXPECT_EQ(f.Line("IRCVERS IRC8"), ":dir.test 461 nickname IRCVERS :Not enough parameters\r\n");
  // The line named IRC8 but lacked the client text, so the dialect was not taken over.
  EXPECT_EQ(f.client().IRCVers, kUnknownDialect);
}

TEST(IrcVersTest, ChatServerAnswersKnownVariantsAndRefusesDisabledOnes) {
  DirFixture f([](ServerOptions& o) { o.EnableIRC7 = false; });
  f.rec().ConnectChat(1);
  EXPECT_TRUE(HandleIrcVers(f.server(), Side::Chat, "IRCVERS IRC8 MSN-OCX!9", 1));
  EXPECT_EQ(f.transport().Take(Side::Chat, 1),
            ":chat.test 800 * 1 0 GateKeeper,NTLM,ANON 512 *\r\n");
  EXPECT_EQ(f.server().st.ChatClients[1].IRCVers, kIRC8);

  // Sent on the same client that just became IRC8: an unknown dialect replaces the stored one and
  // still returns true, only without the 800 reply.
  EXPECT_TRUE(HandleIrcVers(f.server(), Side::Chat, "IRCVERS FOO text", 1));
  EXPECT_EQ(f.transport().Take(Side::Chat, 1), "");
  EXPECT_EQ(f.server().st.ChatClients[1].IRCVers, kUnknownDialect);
  EXPECT_EQ(f.server().st.ChatClients[1].ClientVers, "text");

  f.rec().ConnectChat(2);
  // False goes with a client that is gone: the connection is closed without a reply, the slot is
  // free, and the client text is not left in it.
  EXPECT_FALSE(HandleIrcVers(f.server(), Side::Chat, "IRCVERS IRC7 text", 2));
  EXPECT_EQ(f.transport().Take(Side::Chat, 2), "");
  EXPECT_TRUE(f.transport().WasClosed(Side::Chat, 2));
  EXPECT_FALSE(f.server().st.ChatClients[2].InUse);
  EXPECT_EQ(f.server().st.ChatClients[2].ClientVers, "");
}

}  // namespace
}  // namespace tarvelon
