// The directory's information commands and the OPER login that it forwards
// to the Services program.

#include <string>
#include <string_view>

#include "core/hooks.h"
#include "core/server.h"
#include "protocol/about_texts.h"
#include "protocol/auth.h"
#include "directory/dir_commands.h"
#include "directory/dir_request.h"
#include "protocol/reply_templates.h"
#include "directory/welcome.h"

namespace tarvelon {

namespace {

// Info puts this before each text; the placeholders stay unexpanded until Send.
constexpr std::string_view kInfoPrefix = ":$$SERVER$$ 371 $$NICKNAME$$ :";

// Complete lines without CR LF, because DirInfo passes each to Reply, which appends it.
constexpr std::string_view kInfoLines[] = {
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :$$B$$Your information:$$B$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :Nickname: $$NICKNAME$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :E-Mail Address: $$EMAIL$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :Identity: $$NICKNAME$$!$$IDENT$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :Client (if detected): $$CLIENT$$ $$CVERSION$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :IP Address: $$IPADDRESS$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :Hostname (if any): $$HOSTNAME$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :Protocol: $$PROTOCOL$$",
    ":$$SERVER$$ NOTICE $$NICKNAME$$ :- End of /INFO",
};

// Built on the first call and kept, so the returned reference stays valid.
const std::string& Rule() {
  static const std::string rule(85, '-');
  return rule;
}

// Lines of an information block each end with CR LF; the block is expanded
// once as a whole and sent in one piece.
class InfoBlock {
 public:
  // A line after the 371 prefix.
  InfoBlock& Info(std::string_view text) {
    text_ += std::string(kInfoPrefix) + std::string(text) + "\r\n";
    return *this;
  }
  // A whole line.
  InfoBlock& Line(std::string_view line) {
    text_ += std::string(line) + "\r\n";
    return *this;
  }
  // The abuse paragraph, shared by ABOUT and CREDITS.
  InfoBlock& AbuseParagraph() {
    return Info("If you feel this network is abusing this software or using it illegally or it "
                "is not")
        .Info("being used as it is intended to (illegal activities), e-mail " +
              std::string(kAbuseContact) + " and")
        .Info("give us the address of this server and some information about the abuse you see.");
  }
  // Goes to SendToDirClient directly: the lines already end with CR LF, and Reply would add
  // another, leaving an empty line at the end. Placeholders inside texts joined in by the callers
  // are expanded here as well.
  void Send(DirRequest& r) {
    r.server().SendToDirClient(ExpandDirReply(r.server(), text_, r.slot()), r.slot());
  }

 private:
  std::string text_;
};

}  // namespace

void DirVersion(DirRequest& r) {
  r.Reply(":$$SERVER$$ 351 $$NICKNAME$$ :tarvelonServer Directory Server $$VERSION$$");
}

void DirInfo(DirRequest& r) {
  // Unlike ABOUT and CREDITS, each line is expanded and sent by itself, so one INFO makes nine
  // sends.
  for (std::string_view line : kInfoLines) r.Reply(line);
}

void DirCommands(DirRequest& r) { directory::SendDirHelp(r.server(), r.slot()); }

void SendDirAbout(DirRequest& r) {
  // The temporary block lives until the end of the full expression, so the references the chain
  // returns are still good when Send runs.
  InfoBlock()
      .Info("$$U$$tarvelon$$B$$Server$$B$$ $$VERSION$$ Info$$U$$")
      .Info("For information on tarvelon$$B$$Server$$B$$, visit " +
            std::string(kProductWebAddress) + ".")
      .AbuseParagraph()
      .Info(Rule())
      .Info("tarvelon$$B$$Server$$B$$/$$SMALLVERSION$$ on $$NETWORK$$ ($$SERVERADDR$$)")
      .Line(":$$SERVER$$ 374 $$NICKNAME$$ :End of /INFO list.")
      .Send(r);
}

void SendDirCredits(DirRequest& r) {
  // The block needs a name here because the loop over the thanked names interrupts the chain.
  // Nothing is sent before the final Send.
  InfoBlock block;
  block.Info("$$U$$tarvelon$$B$$Server$$B$$ $$VERSION$$ Credits$$U$$")
      .Info("Lead Programmer: " + std::string(kLeadProgrammerCredit))
      .Info("Testing: " + std::string(kTesterCredit))
      .Info("Special Thanks:")
      .Info("    I want to thank all those who helped out with this project,")
      .Info("    including those who taught me about the MSN Chat protocol")
      .Info("    in my early days of programming (maybe they didn't personally")
      .Info("    teach me, but their sourcecode and forum posts did):");
  for (std::string_view thanked : kThankedCredits) block.Info("       " + std::string(thanked));
  block.Info("    Most importantly, I want to thank you, the user, for visiting")
      .Info("    and/or chatting on a server running my software. The more sup-")
      .Info("    port we can get, the better.")
      .Info("-")
      .Info("$$NETWORK$$ Information")
      .Info(" Startup Time: $$STARTUP$$")
      .Info(" Full Version: $$VERSION$$")
      .Info("For more information on tarvelon$$B$$Server$$B$$, visit " +
            std::string(kProductWebAddress) + ".")
      .AbuseParagraph()
      .Info(Rule())
      .Info("tarvelon$$B$$Server$$B$$/$$SMALLVERSION$$ on $$NETWORK$$ ($$SERVERADDR$$)")
      .Line(":$$SERVER$$ 374 $$NICKNAME$$ :End of /CREDITS list.")
      .Send(r);
}

// Only the first parameter is looked at: for a client named Ann, "USERHOST Ann Bob" answers for
// Ann alone, while "USERHOST ann" gets the notice, since the comparison respects case.
void DirUserHost(DirRequest& r) {
  // Only the client itself is known here, by its exact nickname.
  std::string own = ExpandDirReply(r.server(), "$$NICKNAME$$", r.slot());
  // The name compared is the expanded placeholder, so it is the same text the 302 reply will show.
  if (r.Word(1) != own) {
    r.Reply(":$$SERVER$$ NOTICE $$NICKNAME$$ :*** No users are verified on the directory server, "
            "so you can not query the USERHOST for any user other than yourself.");
    return;
  }
  r.Reply(":$$SERVER$$ 302 $$NICKNAME$$ :$$NICKNAME$$=+$$ID$$@$$IPADDRESS$$");
}

void DirMode(DirRequest& r) {
  // Any other parameter, lower-case "isircx" included, gets no answer; nor does a bare MODE, for
  // which Word(1) is empty.
  if (r.Word(1) == "ISIRCX") r.Reply(kIrcxStatusOff);
}

// The command table admits exactly two parameters, so both words exist; "OPER a b c" has three and
// never gets here. The request carries a connection id instead of the bare slot, since a slot can
// pass to another connection before an answer comes. Nothing is sent to the client from here.
void DirOper(DirRequest& r) {
  // The password goes only over the local Services link, never to a log.
  r.server().services().RequestOper(r.server().ConnectionIdOf(Side::Directory, r.slot()),
                                     r.client().NickName, r.Word(1), r.Word(2));
}

}  // namespace tarvelon
