#include "app/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tarvelon {

namespace {

// The PID written in the lock file, "" when none can be read.
std::string HolderPid(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

}  // namespace

FolderLock::~FolderLock() { Release(); }

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock FolderLock::Take(const std::string& folder, std::string& reason) {
  FolderLock lock;
  const std::string path = folder + "/" + kFileName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = "the lock file " + path + " cannot be opened: " + std::strerror(errno);
    return lock;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    const std::string pid = HolderPid(fd);
    ::close(fd);
    if (error == EWOULDBLOCK) {
      reason = "a server runs from " + folder + (pid.empty() ? "" : " (PID " + pid + ")");
    } else {
      reason = "the lock file " + path + " cannot be locked: " + std::strerror(error);
    }
    return lock;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the PID; only the refusal's text lacks it.
  }
  lock.fd_ = fd;
  return lock;
}

void FolderLock::Release() {
  if (fd_ < 0) return;
  // Not removed: a file removed while another process waits on its lock
  // would let a third one lock a new file beside it.
  if (::ftruncate(fd_, 0) != 0) {
    // A PID left behind names no holder once the lock is gone.
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tarvelon
