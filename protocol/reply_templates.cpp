/*
 * Turns a reply template into the text for one slot by replacing its $$NAME$$ words in a local
 * copy, one kind after another. The directory and chat versions read their own client tables but
 * share the helpers for the ident and the server address, which fall back on the slot's socket
 * when no address is stored. Expanding also writes: an empty nickname or ident is filled in and
 * stays in the record, so the order of fills and replacements decides what the first reply to a
 * client shows.
 */
#include "protocol/reply_templates.h"

#include <string>

#include "core/client_address.h"
#include "core/server.h"
#include "core/text.h"
#include "core/version.h"

namespace tarvelon {

namespace {

// The part of an ident before its first "@" (all of it without one).
std::string IdentID(const std::string& ident) { return ident.substr(0, ident.find('@')); }

// The two pieces of "$$CLIENT$$" and "$$CVERSION$$" from ClientVers.
std::pair<std::string, std::string> ClientPieces(const std::string& clientVers) {
  // The added "!Unknown" guarantees a '!' to split at and a version when the client gave none:
  // "Abc!1.2" becomes "Abc!1.2!Unknown" and yields "Abc" and "1.2", while "Abc" yields "Abc" and
  // "Unknown".
  std::string c = clientVers + "!Unknown";
  // An empty ClientVers would otherwise give an empty name.
  if (c == "!Unknown") c = "Unknown!Unknown";
  size_t bang = c.find('!');
  std::string name = c.substr(0, bang);
  std::string rest = c.substr(bang + 1);
  return {name, rest.substr(0, rest.find('!'))};
}

}  // namespace

ClientRecord& SlotRecord(Server& server, Side side, int slot) {
  return side == Side::Directory ? server.st.DirClients[slot] : server.st.ChatClients[slot];
}

std::string SlotPeerAddress(Server& server, Side side, int slot) {
  const ClientRecord& c = SlotRecord(server, side, slot);
  if (!c.IPAddress.empty()) return c.IPAddress;
  return server.transport().PeerAddress(side, slot);
}

std::string GateKeeperIdent(Server& server, Side side, int slot) {
  return MaskIP(SlotPeerAddress(server, side, slot)) + "@GateKeeper";
}

std::string ServerAddressFor(Server& server, Side side, int slot) {
  if (!server.st.ServerIP.empty()) return server.st.ServerIP;
  return server.transport().LocalAddress(side, slot);
}

std::string ExpandDirReply(Server& server, std::string_view reply, int slot) {
  constexpr Side kSide = Side::Directory;
  ClientRecord& c = server.st.DirClients[slot];
  const ServerOptions& o = server.st.Options;
  std::string text(reply);

  ReplaceAll(text, "$$SERVER$$", o.ShortDir);
  if (c.NickName.empty()) c.NickName = "nickname";
  ReplaceAll(text, "$$NICKNAME$$", c.NickName);
  ReplaceAll(text, "$$EMAIL$$", c.UEmailID + "@" + c.UEmailServer);
  ReplaceAll(text, "$$IPADDRESS$$", AddressAsWord(c.IPAddress));
  // Filled before both $$IDENT$$ and $$ID$$, so even the first directory reply shows the full
  // ident. $$ID$$ is its front part: "ab12@GateKeeper" gives "ab12".
  if (c.Ident.empty()) c.Ident = GateKeeperIdent(server, kSide, slot);
  ReplaceAll(text, "$$IDENT$$", c.Ident);
  ReplaceAll(text, "$$ID$$", IdentID(c.Ident));
  ReplaceAll(text, "$$NETWORK$$", o.LongName);
  ReplaceAll(text, "$$STARTUP$$", server.st.StartupTime);
  ReplaceAll(text, "$$VERSION$$", VersionString);
  auto [clientName, clientVersion] = ClientPieces(c.ClientVers);
  ReplaceAll(text, "$$CLIENT$$", clientName);
  ReplaceAll(text, "$$CVERSION$$", clientVersion);
  ReplaceAll(text, "$$SERVERADDR$$", ServerAddressFor(server, kSide, slot));
  ReplaceAll(text, "$$SMALLVERSION$$", SmallVersion);
  // Arguments are worked out before ReplaceAll looks at the text, so the host name is asked for on
  // each expansion, even when the template has no such word.
  ReplaceAll(text, "$$HOSTNAME$$", server.transport().HostName(kSide, slot));
  ReplaceAll(text, "$$PROTOCOL$$", ProtocolName(c.IRCVers));
  ReplaceAll(text, "$$B$$", "\x02");
  ReplaceAll(text, "$$U$$", "\x1F");
  return text;
}

std::string ExpandChatReply(Server& server, std::string_view reply, int slot) {
  constexpr Side kSide = Side::Chat;
  ClientRecord& c = server.st.ChatClients[slot];
  const ServerOptions& o = server.st.Options;
  std::string text(reply);

  ReplaceAll(text, "$$SERVER$$", o.ShortChat);
  // Must come before the replacement below, which reads the nickname through the reference `c` and
  // so shows what the server has just put there.
  if (c.NickName.empty()) server.ShowNicklessPlaceholder(slot);
  ReplaceAll(text, "$$NICKNAME$$", c.NickName);
  ReplaceAll(text, "$$IPADDRESS$$", AddressAsWord(c.IPAddress));
  // The chat server shows the ident as it stands and fills it afterwards.
  ReplaceAll(text, "$$IDENT$$", c.Ident);
  // Stands between the two replacements on purpose: for a client without an ident, $$IDENT$$
  // becomes empty in this reply while $$ID$$ already shows the masked address. From the next reply
  // on both are filled.
  if (c.Ident.empty()) c.Ident = GateKeeperIdent(server, kSide, slot);
  ReplaceAll(text, "$$ID$$", IdentID(c.Ident));
  ReplaceAll(text, "$$NETWORK$$", o.LongName);
  ReplaceAll(text, "$$STARTUP$$", server.st.StartupTime);
  ReplaceAll(text, "$$VERSION$$", VersionString);
  ReplaceAll(text, "$$SMALLVERSION$$", SmallVersion);
  ReplaceAll(text, "$$SERVERADDR$$", ServerAddressFor(server, kSide, slot));
  ReplaceAll(text, "$$HOSTNAME$$", server.transport().HostName(kSide, slot));
  ReplaceAll(text, "$$PROTOCOL$$", ProtocolName(c.IRCVers));
  ReplaceAll(text, "$$ROOM$$", c.RoomName);
  // Counting the users raises the peak first, so the maximum shown is never
  // below the count shown beside it.
  const std::string users = std::to_string(server.CountChatUsers());
  ReplaceAll(text, "$$MAX$$", std::to_string(server.st.PeakUsers));
  ReplaceAll(text, "$$USERS$$", users);
  ReplaceAll(text, "$$OPS$$", std::to_string(server.CountStaff()));
  ReplaceAll(text, "$$CHANS$$", std::to_string(server.CountRooms()));
  ReplaceAll(text, "$$B$$", "\x02");
  ReplaceAll(text, "$$U$$", "\x1F");
  return text;
}

}  // namespace tarvelon
