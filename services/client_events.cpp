/*
 * Keeps track of which chat slots are listed and passes arrivals, departures and changes on to the
 * observer, Services and the other nodes. The flags in listed_ are the only state kept here; row
 * cells and event values are built from the client records at the moment of use. A record must
 * therefore still hold the client's data when ClientDisconnected is called.
 */
#include "services/client_events.h"

#include "core/client_address.h"

namespace tarvelon {

ClientRow ClientEvents::RowFor(const ClientRecord& c, int slot) {
  ClientRow row;
  row.slot = slot;
  row.cells[0] = c.NickName;
  row.cells[1] = std::to_string(c.SockID);
  row.cells[2] = c.RoomName.empty()
                     ? "(none)"
                     : c.RoomName + " (OID: " + std::to_string(c.RoomOID) + ")";
  row.cells[3] = c.IPAddress;
  row.cells[4] = "Chat";
  return row;
}

std::string ClientEvents::ClientValues(const ClientRecord& c) {
  // A word of the row: an IPv6 address that starts with ':' would end its parse.
  return std::to_string(c.SockID) + " " + c.NickName + "!" + c.Ident + " " +
         AddressAsWord(c.IPAddress) + " " +
         std::to_string(c.IRCVers);
}

// Slot 0 and numbers past the table are turned away here, before a record is touched.
bool ClientEvents::IsChatSlot(int slot) const {
  return slot >= 1 && slot < static_cast<int>(server_.st.ChatClients.size());
}

std::map<int, ClientRow> ClientEvents::rows() const {
  std::map<int, ClientRow> rows;
  for (int slot = 1; slot < static_cast<int>(listed_.size()); ++slot) {
    if (listed_[slot]) rows.emplace(slot, RowFor(server_.st.ChatClients[slot], slot));
  }
  return rows;
}

bool ClientEvents::IsListed(int slot) const {
  return slot >= 0 && slot < static_cast<int>(listed_.size()) && listed_[slot];
}

void ClientEvents::SetRow(int slot) {
  // The flags grow on demand: slot 5 makes the size 6, for indexes 0 to 5. A negative slot is not
  // caught here, so callers check with IsChatSlot first.
  if (slot >= static_cast<int>(listed_.size())) listed_.resize(slot + 1);
  listed_[slot] = true;
  server_.observer().OnClientRowSet(RowFor(server_.st.ChatClients[slot], slot));
}

void ClientEvents::ForgetRows() {
  for (int slot = 1; slot < static_cast<int>(listed_.size()); ++slot) RemoveRow(slot);
}

void ClientEvents::RemoveRow(int slot) {
  // Makes a second removal silent, which lets ForgetRows and ClientRoomChanged call this without
  // checking.
  if (!IsListed(slot)) return;
  listed_[slot] = false;
  server_.observer().OnClientRowRemoved(slot);
}

void ClientEvents::ClientConnected(int slot) {
  if (!IsChatSlot(slot)) return;
  // A slot already listed goes through the same steps again; ClientNickChanged relies on that to
  // refresh the row and repeat the announcement.
  SetRow(slot);
  const std::string values = ClientValues(server_.st.ChatClients[slot]);
  server_.services().SendToServices("CONNECT C " + values + "\r\n");
  server_.network().ShareClientEvent("CONNECT", values);
}

void ClientEvents::ClientDisconnected(int slot) {
  if (!IsChatSlot(slot)) return;
  // Only a client the other nodes heard of is told to them as gone.
  const bool wasListed = IsListed(slot);
  // Clears the flag, so wasListed has to be read before it. Services is told below in either case.
  RemoveRow(slot);
  const std::string values = ClientValues(server_.st.ChatClients[slot]);
  server_.services().SendToServices("DISCONNECT C " + values + "\r\n");
  if (wasListed) server_.network().ShareClientEvent("DISCONNECT", values);
}

void ClientEvents::ClientNickChanged(int slot) {
  if (!IsListed(slot)) return;
  ClientConnected(slot);
}

void ClientEvents::ClientRoomChanged(int slot) {
  if (!IsChatSlot(slot)) return;
  // The observer sees a removal and then a new row, not a changed one. A client that had no row
  // gets one here.
  RemoveRow(slot);
  SetRow(slot);
  // Services is not told of room changes; the line is only traced.
  const ClientRecord& c = server_.st.ChatClients[slot];
  for (std::string& line :
       SplitPipeRead(":" + c.NickName + "!" + c.Ident + " JOIN " + c.RoomName + "\r\n")) {
    pipe_.HandlePipeLine(std::move(line));
  }
}

}  // namespace tarvelon
