#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace tarvelon {

class Server;

// One directory line being handled: the line, its words and the slot.
class DirRequest {
 public:
  DirRequest(Server& server, std::string line, int slot);
  DirRequest(const DirRequest&) = delete;
  DirRequest& operator=(const DirRequest&) = delete;

  Server& server() { return server_; }
  int slot() const { return slot_; }
  ClientRecord& client();
  const std::string& line() const { return line_; }
  // Word i of the line; "" past the end.
  std::string_view Word(size_t i) const { return i < words_.size() ? words_[i] : ""; }
  // The number of parameters: the number of spaces in the line.
  size_t P() const { return words_.size() - 1; }
  // The trailing text of the line (TextAfter with ":").
  std::string Trailing() const;

  // A template expanded for the slot, with CR LF appended.
  void Reply(std::string_view reply);
  // A line sent as it stands, with CR LF appended.
  void SendRaw(std::string_view text);

  // The two ends of the slot's connection.
  std::string PeerAddress();
  std::string LocalAddress();

  // Ends the client's connection and releases the slot
  // (Server::ReleaseDirClient); the rest of its arrival is dropped.
  void Release();
  bool Released() const { return released_; }

 private:
  Server& server_;
  std::string line_;
  std::vector<std::string_view> words_;
  int slot_;
  bool released_ = false;
};

}  // namespace tarvelon
