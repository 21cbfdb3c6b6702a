#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/log_file.h"

namespace tarvelon {

class EngineObserver;

// The local time of day as the machine's locale writes it (strftime %X),
// formatted once per second.
class TimeOfDay {
 public:
  const std::string& Now();

 private:
  long long second_ = -1;
  std::string text_;
};

// Where debug lines go. The default writes each line as it comes; a writer
// may gather lines and write them together, as long as they are written in
// order before anything that they led to leaves the process.
class DebugWriter {
 public:
  virtual ~DebugWriter() = default;
  virtual void Write(std::string_view framedLine) = 0;
  virtual void Flush() {}
  // Lines not written yet, for a last write when the process dies.
  virtual std::string_view Pending() const { return {}; }
};

// alerts.log and debug.log: "[" + time of day + "] " + message + CR LF.
class Logs {
 public:
  Logs(const std::string& dataFolder, EngineObserver* observer);
  ~Logs();

  void LogAlert(std::string_view message, bool box = false);
  void LogDebug(std::string_view message);
  void FlushDebug();
  void SetObserver(EngineObserver* observer) { observer_ = observer; }
  void SetDebugWriter(std::unique_ptr<DebugWriter> writer);

  TimeOfDay& clock() { return clock_; }
  LogFile& debugFile() { return debugFile_; }
  DebugWriter& debugWriter() { return *debug_; }

 private:
  std::string Frame(std::string_view message);

  TimeOfDay clock_;
  LogFile alerts_;
  LogFile debugFile_;
  std::unique_ptr<DebugWriter> debug_;
  std::string debugLine_;
  EngineObserver* observer_;
};

}  // namespace tarvelon
