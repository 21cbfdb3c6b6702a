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

namespace {

// The commands whose lines carry a secret, and how many words after the
// command stay in a log (OPER's user name, AUTH's package and sequence, a
// JOIN's room, a CREATE's category).
struct SecretCommand {
  std::string_view name;
  int keptWords;
};
constexpr SecretCommand kSecretCommands[] = {
    {"OPER", 1}, {"PASS", 0}, {"AUTH", 2}, {"JOIN", 1}, {"CREATE", 1},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

size_t SkipBlanks(std::string_view line, size_t at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at;
}

size_t WordEnd(std::string_view line, size_t at) {
  while (at < line.size() && !IsBlank(line[at])) ++at;
  return at;
}

}  // namespace

std::string_view RedactedPart(std::string_view line) {
  // Read leniently, so that every spelling some reader could take for the
  // command is cut: blanks (spaces, tabs) before it, a ":prefix", tabs
  // after it, any letter case.
  size_t at = SkipBlanks(line, 0);
  if (at < line.size() && line[at] == ':') at = SkipBlanks(line, WordEnd(line, at));
  const size_t end = WordEnd(line, at);
  const std::string_view command = line.substr(at, end - at);
  for (const SecretCommand& secret : kSecretCommands) {
    if (!EqualsNoCase(command, secret.name)) continue;
    // A kept word follows its predecessor after one space, as the
    // interpreters split words; anything else (two spaces, a tab) ends the
    // kept part, so a word the interpreter takes for the secret never stays.
    size_t cut = end;
    for (int kept = 0; kept < secret.keptWords; ++kept) {
      if (cut + 1 >= line.size() || line[cut] != ' ' || IsBlank(line[cut + 1])) break;
      cut = WordEnd(line, cut + 1);
    }
    return line.substr(0, cut);
  }
  return line;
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
    const std::string_view content = segment.substr(0, contentEnd);
    // Judged as the interpreter will see the line (FrameArrival's removals
    // done), so "OP\x16ER" or a CR inside the command is no way around it.
    std::string cleaned;
    std::string_view line = content;
    if (content.find_first_of("\r\x16") != std::string_view::npos) {
      cleaned = RemoveChars(content, "\r\x16");
      line = cleaned;
    }
    const std::string_view kept = RedactedPart(line);
    if (kept.size() == line.size()) {
      out.append(content);
    } else {
      out.append(kept);
    }
    out.append(segment.substr(contentEnd));
    start = end;
  }
  return out;
}

int CapLines(std::string_view text, std::string& capped, size_t cap) {
  if (text.size() <= cap) return 0;
  auto lineEnd = [&](size_t start) {
    size_t lf = text.find('\n', start);
    return lf == std::string_view::npos ? text.size() : lf + 1;
  };
  // The common case, every line within the cap, costs one scan and no copy.
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = lineEnd(start);
    if (end - start > cap) break;
    start = end;
  }
  if (start == text.size()) return 0;
  int cuts = 0;
  capped.assign(text.substr(0, start));
  while (start < text.size()) {
    const size_t end = lineEnd(start);
    if (end - start > cap) {
      capped.append(text.substr(start, cap - 2));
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

std::string LineAssembler::TakeOverlong(size_t cap) {
  std::string start = rest_.substr(0, cap + 1);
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
