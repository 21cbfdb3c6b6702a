#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/observer.h"
#include "core/server.h"
#include "services/pipe_lines.h"

namespace tarvelon {

// The chat clients' arrivals, departures and room changes: they keep the
// connected-clients list (one row per slot, in slot order) and tell Services.
class ClientEvents {
 public:
  ClientEvents(Server& server, PipeLines& pipe) : server_(server), pipe_(pipe) {}

  void ClientConnected(int slot);
  void ClientDisconnected(int slot);
  void ClientRoomChanged(int slot);
  // A listed client took a new nickname: its row is rebuilt and Services
  // hears CONNECT C with the new name, as after an MSN client's NICK. A
  // client that is not listed (not registered) changes nothing.
  void ClientNickChanged(int slot);

  // The slot has a row: told to Services as CONNECT C, not yet DISCONNECT C.
  bool IsListed(int slot) const;
  // The rows by slot number, each as its record reads now.
  std::map<int, ClientRow> rows() const;
  // Every row removed at once, Services not told (an engine reset).
  void ForgetRows();

  // The five cells of a slot's row as its record reads now.
  static ClientRow RowFor(const ClientRecord& c, int slot);
  // The five values of CONNECT C and DISCONNECT C.
  static std::string ClientValues(const ClientRecord& c);

 private:
  bool IsChatSlot(int slot) const;
  void SetRow(int slot);
  void RemoveRow(int slot);

  Server& server_;
  PipeLines& pipe_;
  // Which chat slots are listed. The cells are made from the records when
  // asked for: a copy of five strings per idle client would cost more than
  // the client's own record.
  std::vector<bool> listed_;
};

}  // namespace tarvelon
