// The commands that carry a directory client from a fresh connection to a
// known user, and the replies to JOIN and unknown commands.

#include <string>
#include <string_view>

#include "core/framing.h"
#include "core/server.h"
#include "core/text.h"
#include "protocol/auth.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "directory/welcome.h"

namespace tarvelon {

namespace {

// Prefix, StartsNoCase and Contains compare with the rule's own text; the other tests take what
// they need from the server's options and limits or from the nickname alone, so their text is left
// empty.
enum class NickTest {
  Prefix,
  StartsNoCase,
  ContainsShortChat,
  ContainsShortDir,
  Contains,
  BeyondInputLimits,
  Empty
};

// `reason` is appended straight to the refused nickname, which is why the texts below begin with a
// space and a colon: "bo*b" gives "432 bo*b :Erroneous nickname: ...".
struct NickRule {
  NickTest test;
  std::string_view text;
  std::string_view reason;
};

constexpr std::string_view kNotOperator = " :Erroneous nickname: You are not an IRC Operator";
constexpr std::string_view kNotService = " :Erroneous nickname: You are not a Service";
constexpr std::string_view kNotServer = " :Erroneous nickname: You are not a Server";
constexpr std::string_view kInvalid = " :Erroneous nickname: You have used an invalid nickname";

// Tried in this order; the first rule that matches refuses the nickname.
constexpr NickRule kNickRules[] = {
    {NickTest::Prefix, "'", kNotOperator},
    {NickTest::StartsNoCase, "ADMIN", " :Erroneous nickname: You are not a Server Administrator"},
    {NickTest::StartsNoCase, "SYSOP", " :Erroneous nickname: You are not a System Operator"},
    {NickTest::StartsNoCase, "HELPOP", " :Erroneous nickname: You are not a Help Operator"},
    {NickTest::StartsNoCase, "SERVICES", kNotService},
    {NickTest::StartsNoCase, "-SERVICES-", kNotService},
    {NickTest::StartsNoCase, "NICKSERV", kNotService},
    {NickTest::StartsNoCase, "MEMOSERV", kNotService},
    {NickTest::StartsNoCase, "GATEKEEPER", kNotServer},
    {NickTest::ContainsShortChat, "", kNotServer},
    {NickTest::ContainsShortDir, "", kNotServer},
    {NickTest::Contains, "*", kInvalid},
    {NickTest::Contains, "@", kInvalid},
    {NickTest::Contains, "!", kInvalid},
    {NickTest::Contains, ":", kInvalid},
    {NickTest::Contains, "+", kInvalid},
    {NickTest::Contains, ".", kInvalid},
    {NickTest::BeyondInputLimits, "", kInvalid},
    {NickTest::Empty, "", ""},
};

// An empty server name is contained in every text; it refuses nobody.
bool ContainsName(std::string_view nick, std::string_view name) {
  return !name.empty() && nick.find(name) != std::string_view::npos;
}

// The options are read afresh for each rule, so a changed server name counts from the next NICK
// on. Contains and the server names are compared with case, StartsNoCase without.
bool Matches(const NickRule& rule, std::string_view nick, const Server& server) {
  const ServerOptions& options = server.st.Options;
  switch (rule.test) {
    case NickTest::Prefix: return nick.starts_with(rule.text);
    case NickTest::StartsNoCase: return StartsWithNoCase(nick, rule.text);
    case NickTest::ContainsShortChat: return ContainsName(nick, options.ShortChat);
    case NickTest::ContainsShortDir: return ContainsName(nick, options.ShortDir);
    case NickTest::Contains: return nick.find(rule.text) != std::string_view::npos;
    case NickTest::BeyondInputLimits: return !NameWithinLimit(nick, server.extended().nickLength);
    case NickTest::Empty: return nick.empty();
  }
  return false;
}

}  // namespace

void DirNoop(DirRequest&) {}

void DirIrcx(DirRequest& r) { r.Reply(kIrcxStatusOn); }

void DirJoin(DirRequest& r) {
  r.Reply(":$$SERVER$$ NOTICE $$NICKNAME$$ :*** This is the directory server, you may only query "
          "room and user information here. If you would like to chat, connect to " +
          r.server().GetServerIP() +
          ":6668, as this is the chat server. Type /commands for a list of directory server "
          "commands.");
}

void DirUnknown(DirRequest& r) {
  // The word is echoed as sent; its trace is cut as the line's is.
  auto reply = [](std::string_view word) {
    return ":$$SERVER$$ 421 $$NICKNAME$$ " + std::string(word) + " :Unknown command";
  };
  // When the redaction cuts nothing the sizes agree and the debug text stays empty; otherwise the
  // debug text echoes only the part that may be shown.
  const std::string_view shown = RedactedPart(r.Word(0));
  r.Reply(reply(r.Word(0)), shown.size() == r.Word(0).size() ? "" : reply(shown));
}

// Cleans the line, takes its second word as the nickname and runs it through kNickRules. The
// record changes only when no rule matches, so a refused NICK leaves the old name in place.
void DirNick(DirRequest& r) {
  std::string line = r.line();
  // Only a leading colon starts this removal: "bo:b" keeps its colon and is refused by the ":"
  // rule.
  if (r.Word(1).starts_with(":")) line = RemoveChars(line, ":");
  std::vector<std::string_view> words = SplitWords(line);
  if (words.size() > 1 && words[1].starts_with(">")) {
    line = RemoveChars(line, ">");
    // The words are views into `line`, so after it is replaced the old ones must not be read.
    words = SplitWords(line);
  }
  std::string nick(words.size() > 1 ? words[1] : std::string_view());

  Server& server = r.server();
  for (const NickRule& rule : kNickRules) {
    if (!Matches(rule, nick, server)) continue;
    // There is no nickname to echo, so the reply carries * in its place.
    if (rule.test == NickTest::Empty) {
      r.Reply(":$$SERVER$$ 432 * :Erroneous nickname: You did not specify a nickname");
    } else {
      r.Reply(":$$SERVER$$ 432 " + nick + std::string(rule.reason));
    }
    return;
  }

  ClientRecord& c = r.client();
  c.NickName = nick;
  // These dialects are welcomed at once; a client of unknown dialect waits for DirPong.
  if (c.IRCVers == kIRC5 || c.IRCVers == kIRC7 || c.IRCVers == kIRC8) {
    directory::SendDirShortWelcome(server, r.slot());
  }
}

void DirUser(DirRequest& r) {
  ClientRecord& c = r.client();
  c.UEmailID = std::string(r.Word(1));
  c.UEmailServer = RemoveChars(r.Word(2), "\"");
  c.UFullName = CutToLimit(r.Trailing(), r.server().extended().realNameLength);
  // The USER data is kept either way, but the PING whose answer leads to DirPong goes out only
  // when a nickname is known.
  if (c.NickName.empty()) return;
  r.SendRaw("PING :" + std::to_string(UnixTimeNow()));
}

void DirPong(DirRequest& r) {
  ClientRecord& c = r.client();
  if (c.UEmailID.empty() || c.NickName.empty()) return;
  // The IRCX branch below sets both values, so a second PONG ends here and the MOTD is not sent
  // again.
  if (c.IRCVers != kUnknownDialect || c.DisablePong) return;

  Server& server = r.server();
  if (server.st.Options.EnableIRCX) {
    // Set before the MOTD, whose 001 line names $$IDENT$$.
    c.Ident = MaskIP(c.IPAddress) + "@GateKeeper";
    c.IRCVers = kIRCX;
    c.DisablePong = true;
    server.LogDebug("IRC User Detected, procceding with MOTD");
    directory::SendIRCMOTD(server, r.slot());
    return;
  }
  r.SendRaw("ERROR :Closing Link: You are connecting via unauthorized means.");
  server.LogAlert(c.NickName + " has been disconnected for using the IRCX protocol.");
  // Last, because the messages above still need the slot's connection and record.
  r.Release();
}

void DirQuit(DirRequest& r) {
  ClientRecord& c = r.client();
  std::string closing = "ERROR :Closing Link: " + c.NickName + "[" + c.IPAddress + "] (Quit";
  if (r.P() >= 1) {
    // "QUIT :reason" takes the trailing text; otherwise the reason is one word.
    bool trailing = r.line().size() > 5 && r.line()[5] == ':';
    // "QUIT :gone home" has its colon at index 5 and yields ": gone home"; "QUIT gone home" yields
    // ": gone".
    closing += ": " + (trailing ? r.Trailing() : std::string(r.Word(1)));
  }
  r.SendRaw(closing + ")");
  r.Release();
}

}  // namespace tarvelon
