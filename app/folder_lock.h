#pragma once

#include <string>

namespace tarvelon {

// The lock of a data folder: tarvelon.lock, held with flock by the server
// that runs from the folder and holding its PID. The kernel releases the
// lock when the process ends however it ends, so the file a crashed server
// left behind blocks nothing; what changes the folder's files from outside
// (tarvelond's offline commands) takes the lock for its write, and so
// refuses while a server runs.
class FolderLock {
 public:
  static constexpr const char* kFileName = "tarvelon.lock";

  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Takes the lock of `folder` without waiting and writes our PID into the
  // file. Not held: `reason` says why (the PID of the holder when known).
  static FolderLock Take(const std::string& folder, std::string& reason);

  bool held() const { return fd_ >= 0; }
  // Gives the lock back; the PID is cleared from the file (it stays).
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace tarvelon
