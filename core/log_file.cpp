#include "core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvelon {

LogFile::LogFile(std::string path) : path_(std::move(path)) {}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::EnsureOpen() {
  if (fd_ >= 0) {
    // The open file's identity is known from its opening: one call per write.
    struct stat named{};
    if (::stat(path_.c_str(), &named) == 0 && named.st_dev == device_ && named.st_ino == inode_) {
      return true;
    }
    ::close(fd_);
    fd_ = -1;
  }
  // The logs may hold addresses and nicknames: readable by the server's
  // user alone. A file left readable by others (an older version made them
  // 0644) is tightened; one we do not own keeps its mode (fchmod fails).
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  struct stat opened{};
  if (::fstat(fd_, &opened) == 0) {
    device_ = opened.st_dev;
    inode_ = opened.st_ino;
    if ((opened.st_mode & 077) != 0) (void)::fchmod(fd_, opened.st_mode & 0700);
  }
  return true;
}

bool LogFile::Append(std::string_view bytes) {
  if (!EnsureOpen()) return false;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

void LogFile::AppendFromSignalHandler(std::string_view bytes) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace tarvelon
