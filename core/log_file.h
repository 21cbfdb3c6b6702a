#pragma once

#include <string>
#include <string_view>

namespace tarvelon {

// An append-only text file that survives being deleted or renamed under it:
// before each write it checks that the path still names the open file and
// reopens (creating the file) when it does not. A write that fails is dropped.
class LogFile {
 public:
  explicit LogFile(std::string path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the bytes with one write call; returns false when they were dropped.
  bool Append(std::string_view bytes);
  const std::string& path() const { return path_; }
  // Appends with nothing but async-signal-safe calls (for a dying process).
  void AppendFromSignalHandler(std::string_view bytes);

 private:
  bool EnsureOpen();
  std::string path_;
  int fd_ = -1;
  unsigned long long device_ = 0;  // of the open file
  unsigned long long inode_ = 0;
};

}  // namespace tarvelon
