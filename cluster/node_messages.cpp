#include "cluster/node_messages.h"

namespace tarvelon::cluster {

std::string EncodeMessage(std::string_view kind, std::string_view from,
                          std::initializer_list<std::string_view> fields) {
  std::string out = std::string(kind) + '\t' + std::string(from);
  for (std::string_view field : fields) out += '\t' + std::string(field);
  return out;
}

std::optional<NodeMessage> DecodeMessage(std::string_view data, size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() < count + 1) {
    size_t tab = data.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    parts.push_back(data.substr(0, tab));
    data.remove_prefix(tab + 1);
  }
  parts.push_back(data);
  NodeMessage message;
  message.kind = parts[0];
  message.from = parts[1];
  message.fields.assign(parts.begin() + 2, parts.end());
  if (message.from.empty()) return std::nullopt;
  return message;
}

bool IsLineSafe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsWord(std::string_view text) {
  return !text.empty() && IsLineSafe(text) && text.find_first_of(" \t") == std::string_view::npos;
}

bool IsOneLine(std::string_view line) {
  return line.ends_with("\r\n") && IsLineSafe(line.substr(0, line.size() - 2));
}

bool IsBroadcastText(std::string_view text) {
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  return IsLineSafe(text);
}

}  // namespace tarvelon::cluster
