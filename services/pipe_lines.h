#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/server.h"

namespace tarvelon {

// Cuts what the data pipe hands on (whole lines, or a rest that waited too
// long) into lines: split at every LF, byte 22, CR and LF removed, empty
// pieces skipped.
std::vector<std::string> SplitPipeRead(std::string_view read);

// The lines that Services sends on the data pipe: PRIVMSG, WHISPER and FNICK
// on behalf of '-Services- (HandlePipeLine). Replies to Services go out
// through the server's SendToPipe.
class PipeLines {
 public:
  explicit PipeLines(Server& server) : server_(server) {}

  void HandlePipeLine(std::string line);

 private:
  void Privmsg(const std::vector<std::string_view>& fields, std::string& line);
  void Whisper(const std::vector<std::string_view>& fields, std::string& line);
  void ForceNick(const std::vector<std::string_view>& fields);
  void NoSuchNick(std::string_view name);
  std::string ServicesPrefix() const;

  Server& server_;
};

}  // namespace tarvelon
