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
// order and none is lost when the process stops (Flush, and its end).
class DebugWriter {
 public:
  virtual ~DebugWriter() = default;
  virtual void Write(std::string_view framedLine) = 0;
  virtual void Flush() {}
  // Lines not written yet, for a last write when the process dies.
  virtual std::string_view Pending() const { return {}; }
  // A writer that gathers may let lines be built straight into its buffer:
  // the buffer to append one whole line to, then Appended once it is there.
  virtual std::string* Buffer() { return nullptr; }
  virtual void Appended() {}
};

// alerts.log and debug.log: "[" + time of day + "] " + message + CR LF.
class Logs {
 public:
  Logs(const std::string& dataFolder, EngineObserver* observer);
  ~Logs();

  void LogAlert(std::string_view message, bool box = false);
  void LogDebug(std::string_view message);
  // A debug line built in place: BeginDebug returns the buffer with the time
  // prefix already in it, the caller appends the message, EndDebug ends it.
  std::string& BeginDebug();
  void EndDebug();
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
  std::string* openLine_ = nullptr;
  EngineObserver* observer_;
};

}  // namespace tarvelon
