#pragma once

// The messages nodes send each other on a node's subject
// (tarvelon.node.<name>): the kind, the sending node's name, then the
// kind's fields, separated by tabs. Each field is escaped (a backslash as
// "\\", a tab as "\t"), so no client text (an owner key, a nickname, a
// line) can add or move a field; CR, LF and NUL go as they are (NATS
// carries any bytes) and each kind's handler checks them.
//
//   deliver   <nick> <finished line>          a line for the client holding the name
//   kill      <nick> <killer> <ident> <reason> answered "killed" or "nobody"
//   broadcast <text>                          a broadcast for the node's rooms
//   place     <owner key> <room row>          answered "ok", "exists", "full", "refused"
//   client    <CONNECT|DISCONNECT> <values>    another node's client, for Services
//   clients                                   asks for the receiver's clients
//   roster    <begin|end>                     brackets a node's whole client roster

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelon::cluster {

struct NodeMessage {
  std::string kind;
  std::string from;
  std::vector<std::string> fields;  // unescaped
};

std::string EncodeMessage(std::string_view kind, std::string_view from,
                          std::initializer_list<std::string_view> fields);
// The message's kind, sender and `count` fields; nullopt when another
// number came or an escape is not one of the two.
std::optional<NodeMessage> DecodeMessage(std::string_view data, size_t count);

// A field a client line can carry as it is: no CR, LF or NUL.
bool IsLineSafe(std::string_view text);
// A nickname or ident: not empty, line-safe, without blanks or tabs.
bool IsWord(std::string_view text);
// One finished line: it ends with its CR LF and holds no other CR, LF or NUL.
bool IsOneLine(std::string_view line);
// A broadcast's text: line-safe but for one line end (CR LF or LF) at its end.
bool IsBroadcastText(std::string_view text);

}  // namespace tarvelon::cluster
