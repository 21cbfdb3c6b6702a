/*
 * Turns the server's options, categories and peak count into bytes and back, supplies starting
 * values, and reads and writes whole files. The bytes carry no field names or version, so each
 * Encode function and its Decode partner must go through the same fields in the same order. Writer
 * and Reader hold the shared rules for numbers, flags and strings. A read past the end makes
 * Reader fail for good, which lets the decoders test it once after many reads.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/version.h"

namespace tarvelon {

namespace {

class Writer {
 public:
  void Int16(int16_t value) {
    // The unsigned copy makes the shift give the plain high byte: 258 is written as 02 01 and -1
    // as FF FF.
    auto u = static_cast<uint16_t>(value);
    out_ += static_cast<char>(u & 0xFF);
    out_ += static_cast<char>(u >> 8);
  }
  void Flag(bool value) { Int16(value ? -1 : 0); }
  void String(std::string_view text) {
    // The count has 16 bits, so a longer text is cut to 65535 bytes and the count still matches
    // what follows.
    size_t n = std::min<size_t>(text.size(), 0xFFFF);
    // The casts keep the bits: a count of 40000 passes through Int16 as -25536 and UInt16 reads it
    // back as 40000.
    Int16(static_cast<int16_t>(static_cast<uint16_t>(n)));
    out_.append(text.substr(0, n));
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  uint16_t UInt16() {
    // at_ does not pass the end of the bytes, so this unsigned subtraction cannot wrap round.
    if (bytes_.size() - at_ < 2) {
      ok_ = false;
      // Jumping to the end makes later reads fail too, instead of taking stray bytes for a new
      // field.
      at_ = bytes_.size();
      return 0;
    }
    // Without the unsigned cast a byte above 0x7F could turn negative and spoil the other half of
    // the number.
    auto lo = static_cast<unsigned char>(bytes_[at_]);
    auto hi = static_cast<unsigned char>(bytes_[at_ + 1]);
    at_ += 2;
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  int16_t Int16() { return static_cast<int16_t>(UInt16()); }
  bool Flag() { return Int16() != 0; }
  std::string String() {
    uint16_t n = UInt16();
    if (!ok_) return {};
    if (bytes_.size() - at_ < n) {
      // A cut string still gives the bytes that are there; DecodeCategories keeps them, while
      // DecodeOptions rejects the record.
      std::string partial(bytes_.substr(at_));
      ok_ = false;
      at_ = bytes_.size();
      return partial;
    }
    std::string text(bytes_.substr(at_, n));
    at_ += n;
    return text;
  }

 private:
  // A view, not a copy: the bytes must outlive the Reader.
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string EncodeOptions(const ServerOptions& o) {
  Writer w;
  w.Int16(o.MaxDir);
  w.Int16(o.MaxChat);
  w.Int16(o.MaxRooms);
  w.String(o.LongName);
  w.String(o.ShortDir);
  w.String(o.ShortChat);
  // This list and the one in DecodeOptions must match in content and order. One more flag would
  // make DecodeOptions refuse files written without it.
  for (bool flag : {o.ShowServices, o.VersionReplies, o.SubscriberMode, o.EnableIRC8,
                    o.EnableIRC7, o.EnableIRC5, o.EnableIRCX, o.EmulateGateKeeper,
                    o.EmulateNTLM}) {
    w.Flag(flag);
  }
  return w.Take();
}

std::optional<ServerOptions> DecodeOptions(std::string_view bytes) {
  Reader r(bytes);
  ServerOptions o;
  o.MaxDir = r.Int16();
  o.MaxChat = r.Int16();
  o.MaxRooms = r.Int16();
  o.LongName = r.String();
  o.ShortDir = r.String();
  o.ShortChat = r.String();
  for (bool* flag : {&o.ShowServices, &o.VersionReplies, &o.SubscriberMode, &o.EnableIRC8,
                     &o.EnableIRC7, &o.EnableIRC5, &o.EnableIRCX, &o.EmulateGateKeeper,
                     &o.EmulateNTLM}) {
    *flag = r.Flag();
  }
  // One test is enough because a failure sticks; bytes after the last flag are ignored.
  if (!r.ok()) return std::nullopt;
  return o;
}

std::string EncodeCategories(const std::vector<CategoryRecord>& categories) {
  Writer w;
  for (int i = 1; i <= kCategoryCapacity; ++i) {
    const CategoryRecord empty;
    // A table shorter than the capacity is filled up with empty records, so the number of entries
    // written is fixed. Entry 0 is not written.
    const CategoryRecord& c = i < static_cast<int>(categories.size()) ? categories[i] : empty;
    w.String(c.CatID);
    w.String(c.Name);
    w.Flag(c.IsPublic);
  }
  return w.Take();
}

std::vector<CategoryRecord> DecodeCategories(std::string_view bytes) {
  std::vector<CategoryRecord> categories(kCategoryCapacity + 1);
  Reader r(bytes);
  // The entry in which the bytes run out is still stored with what could be read, then the loop
  // ends.
  for (int i = 1; i <= kCategoryCapacity && r.ok(); ++i) {
    CategoryRecord c;
    c.CatID = r.String();
    c.Name = r.String();
    c.IsPublic = r.Flag();
    categories[i] = std::move(c);
  }
  return categories;
}

std::string EncodePeakUsers(int16_t peak) {
  Writer w;
  w.Int16(peak);
  return w.Take();
}

int16_t DecodePeakUsers(std::string_view bytes) {
  Reader r(bytes);
  int16_t peak = r.Int16();
  return r.ok() ? peak : 0;
}

// Joins the prefix and the host name without its spaces: "dir." and "My Host" give "dir.MyHost".
std::string DefaultShortName(std::string_view prefix) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
    std::snprintf(host, sizeof host, "localhost");
  }
  std::string name(prefix);
  for (const char* p = host; *p; ++p) {
    if (*p != ' ') name += *p;
  }
  return name;
}

std::vector<CategoryRecord> StarterCategories() {
  std::vector<CategoryRecord> table(kCategoryCapacity + 1);
  const CategoryRecord starters[] = {
      {"GN", "General Chat", true},
      {"EA", "Entertainment", true},
      {"CP", "Computers & Technology", true},
      {"SP", "Sports & Recreation", true},
  };
  for (size_t i = 0; i < std::size(starters); ++i) table[i + 1] = starters[i];
  return table;
}

ServerOptions DefaultOptions() {
  ServerOptions o;
  o.MaxDir = o.MaxChat = o.MaxRooms = 255;
  o.LongName = std::string("tarvelonServer Chat Server ") + VersionString;
  o.ShortDir = DefaultShortName("dir.");
  o.ShortChat = DefaultShortName("chat.");
  o.ShowServices = o.VersionReplies = o.SubscriberMode = true;
  o.EnableIRC8 = o.EnableIRC7 = o.EnableIRC5 = o.EnableIRCX = true;
  o.EmulateGateKeeper = o.EmulateNTLM = true;
  return o;
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file gives an empty string, not an empty optional: inserting nothing marks `buffer`
  // as failed, not `in`.
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* data = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    // A write may take just part of the data, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name is not given to contents still
  // waiting to be written.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace tarvelon
