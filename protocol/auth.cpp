/*
 * Answers the AUTH and IRCVERS commands for both the directory and the chat server. HandleAuth
 * picks the package, then the sequence: "I" gets a challenge, or completes at once when that
 * emulation is off, and "S" completes. Completion sends the client its identity and stores it in
 * the slot's record with the method used. HandleIrcVers records the dialect and client version, or
 * drops a chat client whose dialect is switched off.
 */
#include "protocol/auth.h"

#include <string>

#include "core/server.h"
#include "core/text.h"
#include "protocol/auth_messages.h"
#include "protocol/reply_templates.h"

namespace tarvelon {

namespace {

// Sends a line as it stands (AUTH lines are not templates).
void SendRaw(Server& server, Side side, int slot, const std::string& line) {
  if (side == Side::Directory) {
    server.SendToDirClient(line + "\r\n", slot);
  } else {
    server.SendToChatClient(line + "\r\n", slot);
  }
}

// Sends a template expanded with the side's expander.
void SendReply(Server& server, Side side, int slot, std::string_view reply) {
  if (side == Side::Directory) {
    server.SendToDirClient(ExpandDirReply(server, reply, slot) + "\r\n", slot);
  } else {
    server.SendToChatClient(ExpandChatReply(server, reply, slot) + "\r\n", slot);
  }
}

// Leaves the slot's record untouched, so the client may send AUTH again.
void SendUnknownSequence(Server& server, Side side, int slot) {
  server.LogDebug("Unknown Auth Challenge Type");
  SendReply(server, side, slot, ":$$SERVER$$ 910 $$NICKNAME$$ :Authentication Failed");
}

// `afterChallenge`: the client answered a challenge ("S"), as opposed to an
// "I" that completes at once because the emulation is off.
void CompleteGateKeeper(Server& server, Side side, int slot, bool afterChallenge) {
  // The same ident goes to the client and into the record, so it is worked out once, before
  // either.
  std::string ident = GateKeeperIdent(server, side, slot);
  if (side == Side::Directory) {
    SendRaw(server, side, slot, "AUTH * " + ident + " 0");
  } else if (afterChallenge) {
    // Only a chat client that answered a challenge sees the package name in this line; the other
    // two cases use the shorter form.
    SendRaw(server, side, slot, "AUTH GateKeeper * " + ident + " 0");
  } else {
    SendRaw(server, side, slot, "AUTH * " + ident + " 0");
  }
  ClientRecord& c = SlotRecord(server, side, slot);
  c.Ident = ident;
  c.AuthMethod = kAuthGateKeeper;
}

void CompleteNTLM(Server& server, Side side, int slot) {
  std::string ident = MaskIP(SlotPeerAddress(server, side, slot)) + "@" + NTLMDomainLabel();
  // The chat server sends this extra line first, so a chat client receives two lines on completion
  // and a directory client one.
  if (side == Side::Chat) SendRaw(server, side, slot, "AUTH NTLM S :OK");
  SendRaw(server, side, slot, "AUTH NTLM * " + ident + " 0");
  ClientRecord& c = SlotRecord(server, side, slot);
  c.Ident = ident;
  c.AuthMethod = kAuthNTLM;
}

// The match is exact, including case: "ircx" yields kUnknownDialect.
int DialectOf(std::string_view variant) {
  if (variant == "IRC5") return kIRC5;
  if (variant == "IRC7") return kIRC7;
  if (variant == "IRC8") return kIRC8;
  if (variant == "IRCX") return kIRCX;
  return kUnknownDialect;
}

}  // namespace

bool HandleAuth(Server& server, Side side, std::string_view line, int slot) {
  std::vector<std::string_view> words = SplitWords(line);
  // The command word is not counted as a parameter, so at least four words are needed: "AUTH
  // GateKeeper I" has two parameters and gets the 461 reply.
  if (words.size() - 1 < 3) {
    SendReply(server, side, slot, ":$$SERVER$$ 461 $$NICKNAME$$ AUTH :Not enough parameters");
    return false;
  }
  std::string_view package = words[1];
  std::string_view sequence = words[2];
  const ServerOptions& o = server.st.Options;

  if (package == "GateKeeper") {
    if (sequence == "I") {
      if (o.EmulateGateKeeper) {
        // The challenge holds zero bytes, which AuthEscape turns into text. The function then
        // returns false, as nothing is complete until the client sends "S".
        SendRaw(server, side, slot, "AUTH GateKeeper S :" + AuthEscape(GateKeeperChallenge()));
      } else {
        CompleteGateKeeper(server, side, slot, false);
        return true;
      }
    } else if (sequence == "S") {
      CompleteGateKeeper(server, side, slot, true);
      return true;
    } else {
      SendUnknownSequence(server, side, slot);
    }
    return false;
  }
  if (package == "NTLM") {
    if (sequence == "I") {
      if (o.EmulateNTLM) {
        SendRaw(server, side, slot,
                "AUTH NTLM S :" + AuthEscape(NTLMChallenge(ServerNTLMNames())));
      } else {
        CompleteNTLM(server, side, slot);
      }
    } else if (sequence == "S") {
      server.LogDebug("NTLM Auth OK");
      CompleteNTLM(server, side, slot);
    } else {
      SendUnknownSequence(server, side, slot);
    }
    // False even after CompleteNTLM, because true is kept for a finished GateKeeper login.
    return false;
  }
  server.LogDebug("Unsupported Auth Package");
  SendReply(server, side, slot,
            ":$$SERVER$$ 912 $$NICKNAME$$ :Unsupported authentication package");
  return false;
}

bool HandleIrcVers(Server& server, Side side, std::string_view line, int slot) {
  std::vector<std::string_view> words = SplitWords(line);
  if (words.size() - 1 < 2) {
    SendReply(server, side, slot, ":$$SERVER$$ 461 $$NICKNAME$$ IRCVERS :Not enough parameters");
    // True although the command failed: the result only tells the caller whether the slot is still
    // held.
    return true;
  }
  int dialect = DialectOf(words[1]);
  if (side == Side::Chat) {
    const ServerOptions& o = server.st.Options;
    // IRC8 is always accepted; EnableIRC8 is saved but has no effect (the
    // options dialog says so).
    if ((dialect == kIRC5 && !o.EnableIRC5) || (dialect == kIRC7 && !o.EnableIRC7)) {
      // Refused without a reply; a client already in a room leaves it as a
      // client that is gone does.
      server.ReleaseChatClient(slot, LeaveReason::Gone(server.st.ChatClients[slot], ""));
      // Returning here keeps the code below from writing a dialect and version into a slot that
      // has just been released.
      return false;
    }
  }
  ClientRecord& c = SlotRecord(server, side, slot);
  c.IRCVers = dialect;
  // An unknown dialect is still recorded but gets no status reply, and the directory sends none
  // for any dialect.
  if (side == Side::Chat && dialect != kUnknownDialect) {
    SendReply(server, side, slot, kIrcxStatusOn);
  }
  // `words` holds views, so the text is copied into a string that can outlast them.
  c.ClientVers = std::string(words[2]);
  return true;
}

}  // namespace tarvelon
