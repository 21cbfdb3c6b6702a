/*
 * Stamps each message with the local time of day and appends it to one of two files: alerts go
 * straight to the file and on to the observer, while debug lines pass through a replaceable
 * writer. A debug line is built in place between BeginDebug and EndDebug, in whichever buffer
 * openLine_ points at, so the two calls must come in pairs with no other debug line started in
 * between.
 */
#include "core/logs.h"

#include <ctime>

#include "core/observer.h"

namespace tarvelon {

namespace {

class DirectDebugWriter : public DebugWriter {
 public:
  explicit DirectDebugWriter(LogFile& file) : file_(file) {}
  void Write(std::string_view framedLine) override { file_.Append(framedLine); }

 private:
  LogFile& file_;
};

}  // namespace

const std::string& TimeOfDay::Now() {
  std::time_t now = std::time(nullptr);
  if (now != second_) {
    second_ = now;
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, "%X", &local);
    text_.assign(buffer, n);
  }
  return text_;
}

Logs::Logs(const std::string& dataFolder, EngineObserver* observer)
    : alerts_(dataFolder + "/alerts.log"),
      debugFile_(dataFolder + "/debug.log"),
      debug_(std::make_unique<DirectDebugWriter>(debugFile_)),
      observer_(observer) {}

Logs::~Logs() { FlushDebug(); }

std::string Logs::Frame(std::string_view message) {
  const std::string& time = clock_.Now();
  std::string line;
  // The 5 covers "[", "] " and the CR LF that LogAlert adds: an 8-character time and a
  // 20-character message reserve 33.
  line.reserve(time.size() + message.size() + 5);
  line += '[';
  line += time;
  line += "] ";
  line += message;
  return line;
}

void Logs::LogAlert(std::string_view message, bool box) {
  std::string line = Frame(message);
  alerts_.Append(line + "\r\n");
  if (observer_) observer_->OnAlert(line, std::string(message), box);
}

void Logs::LogDebug(std::string_view message) {
  BeginDebug() += message;
  EndDebug();
}

// The trace gets a line for every line of traffic: it is built where it is
// kept until written (the pass buffer, or one reused line), never in
// temporaries.
std::string& Logs::BeginDebug() {
  openLine_ = debug_->Buffer();
  if (!openLine_) {
    debugLine_.clear();
    openLine_ = &debugLine_;
  }
  std::string& line = *openLine_;
  line += '[';
  line += clock_.Now();
  line += "] ";
  return line;
}

void Logs::EndDebug() {
  *openLine_ += "\r\n";
  if (openLine_ == &debugLine_) {
    debug_->Write(debugLine_);
  } else {
    debug_->Appended();
  }
  openLine_ = nullptr;
}

void Logs::FlushDebug() {
  if (debug_) debug_->Flush();
}

void Logs::SetDebugWriter(std::unique_ptr<DebugWriter> writer) {
  // Lines the old writer has gathered are written before it is destroyed, and so before the first
  // line of the new one.
  if (debug_) debug_->Flush();
  debug_ = std::move(writer);
}

}  // namespace tarvelon
