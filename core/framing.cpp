#include "core/framing.h"

#include "core/text.h"

namespace tarvelon {

std::vector<std::string> FrameArrival(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view piece = text.substr(start, end - start);
    // An arrival never leaves an unfinished line: the rest is a line too.
    bool last = lf == std::string_view::npos;
    if (!piece.empty()) {
      std::string line;
      line.reserve(piece.size());
      for (char c : piece) {
        if (c != '\x16' && c != '\r' && c != '\n') line += c;
      }
      lines.push_back(std::move(line));
    }
    if (last) break;
    start = lf + 1;
  }
  return lines;
}

std::string_view RedactedPart(std::string_view line) {
  size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return line;
  std::string_view command = line.substr(0, firstSpace);
  if (!EqualsNoCase(command, "OPER") && !EqualsNoCase(command, "JOIN") &&
      !EqualsNoCase(command, "CREATE")) {
    return line;
  }
  size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return line;
  return line.substr(0, secondSpace);
}

std::string RedactLine(std::string_view line) { return std::string(RedactedPart(line)); }

std::string RedactTraffic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view segment = text.substr(start, end - start);
    size_t contentEnd = segment.size();
    while (contentEnd > 0 && (segment[contentEnd - 1] == '\r' || segment[contentEnd - 1] == '\n')) {
      --contentEnd;
    }
    out += RedactLine(segment.substr(0, contentEnd));
    out.append(segment.substr(contentEnd));
    start = end;
  }
  return out;
}

int CapLines(std::string_view text, std::string& capped) {
  if (text.size() <= kMaxLineBytes) return 0;
  auto lineEnd = [&](size_t start) {
    size_t lf = text.find('\n', start);
    return lf == std::string_view::npos ? text.size() : lf + 1;
  };
  // The common case, every line within the cap, costs one scan and no copy.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = lineEnd(start);
    if (end - start > kMaxLineBytes) break;
    start = end;
  }
  if (start == text.size()) return 0;
  int cuts = 0;
  capped.assign(text.substr(0, start));
  while (start < text.size()) {
    const size_t end = lineEnd(start);
    if (end - start > kMaxLineBytes) {
      capped.append(text.substr(start, kMaxLineBytes - 2));
      capped += "\r\n";
      ++cuts;
    } else {
      capped.append(text.substr(start, end - start));
    }
    start = end;
  }
  return cuts;
}

std::string LineAssembler::Feed(std::string_view bytes) {
  if (dropping_) {
    size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) return {};
    dropping_ = false;
    bytes.remove_prefix(lf + 1);
  }
  size_t lastLf = bytes.rfind('\n');
  if (lastLf == std::string_view::npos) {
    rest_.append(bytes);
    return {};
  }
  std::string complete;
  complete.reserve(rest_.size() + lastLf + 1);
  complete.swap(rest_);
  complete.append(bytes.substr(0, lastLf + 1));
  rest_.assign(bytes.substr(lastLf + 1));
  return complete;
}

std::string LineAssembler::TakeOverlong() {
  std::string start = rest_.substr(0, kMaxLineBytes + 1);
  rest_.clear();
  dropping_ = true;
  return start;
}

std::string LineAssembler::TakeRest() {
  std::string rest;
  rest.swap(rest_);
  return rest;
}

}  // namespace tarvelon
