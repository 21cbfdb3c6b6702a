/*
 * Builds the INFO and CREDITS answers as one string of 371 lines closed by a 374 line. Append
 * frames each text, AppendFooter adds the shared ending, and ExpandFor fills in the $$
 * placeholders for the receiving slot just before the send. Until then nothing in the block
 * depends on the client.
 */
#include "chat/info_blocks.h"

#include <string>

#include "chat/replies.h"
#include "core/server.h"
#include "protocol/about_texts.h"

namespace tarvelon {

namespace {

constexpr const char* kLinePrefix = ":$$SERVER$$ 371 $$NICKNAME$$ :";

// The parentheses matter: they mean 85 dashes, while braces would make a string of the two
// characters 85 and '-'.
std::string Rule() { return std::string(85, '-'); }

std::string AbuseLine1() {
  return "If you feel this network is abusing this software or using it illegally or it is not";
}
std::string AbuseLine2() {
  return "being used as it is intended to (illegal activities), e-mail " +
         std::string(kAbuseContact) + " and";
}
std::string AbuseLine3() {
  return "give us the address of this server and some information about the abuse you see.";
}
std::string SignatureLine() {
  return "tarvelon$$B$$Server$$B$$/$$SMALLVERSION$$ on $$NETWORK$$ ($$SERVERADDR$$)";
}

// The prefix is added once per call, so text must be a single line; a line break inside it would
// start a line without the 371.
void Append(std::string& block, const std::string& text) {
  block += kLinePrefix;
  block += text;
  block += "\r\n";
}

// The abuse contact and the signature that end both blocks.
void AppendFooter(std::string& block) {
  Append(block, AbuseLine1());
  Append(block, AbuseLine2());
  Append(block, AbuseLine3());
  Append(block, Rule());
  Append(block, SignatureLine());
}

}  // namespace

void SendChatInfo(Server& server, int slot) {
  std::string block;
  Append(block, "$$U$$tarvelon$$B$$Server$$B$$ $$VERSION$$ Info$$U$$");
  Append(block, std::string("For information on tarvelon$$B$$Server$$B$$, visit ") +
                    std::string(kProductWebAddress) + ".");
  AppendFooter(block);
  // Added directly because Append would put the 371 prefix in front and turn the end marker into
  // ordinary text.
  block += ":$$SERVER$$ 374 $$NICKNAME$$ :End of /INFO list.\r\n";
  server.SendToChatClient(ExpandFor(server, block, slot), slot);
}

void SendChatCredits(Server& server, int slot) {
  std::string block;
  Append(block, "$$U$$tarvelon$$B$$Server$$B$$ $$VERSION$$ Credits$$U$$");
  Append(block, "Lead Programmer: " + std::string(kLeadProgrammerCredit));
  Append(block, "Testing: " + std::string(kTesterCredit));
  // The leading spaces are part of the text: they come after the colon of the prefix, so the
  // indentation reaches the client.
  for (const char* text : {
           "Special Thanks:",
           "    I want to thank all those who helped out with this project,",
           "    including those who taught me about the MSN Chat protocol",
           "    in my early days of programming (maybe they didn't personally",
           "    teach me, but their sourcecode and forum posts did):",
       }) {
    Append(block, text);
  }
  for (std::string_view thanked : kThankedCredits) Append(block, "       " + std::string(thanked));
  for (const char* text : {
           "    Most importantly, I want to thank you, the user, for visiting",
           "    and/or chatting on a server running my software. The more sup-",
           "    port we can get, the better.",
           "-",
           "$$NETWORK$$ Information",
           " Startup Time: $$STARTUP$$",
           " Full Version: $$VERSION$$",
       }) {
    Append(block, text);
  }
  Append(block, std::string("For more information on tarvelon$$B$$Server$$B$$, visit ") +
                    std::string(kProductWebAddress) + ".");
  AppendFooter(block);
  block += ":$$SERVER$$ 374 $$NICKNAME$$ :End of /CREDITS list.\r\n";
  // Expansion has to follow the last append, or the placeholders in the footer and the 374 line
  // would go out unreplaced.
  server.SendToChatClient(ExpandFor(server, block, slot), slot);
}

}  // namespace tarvelon
