// The send primitives: every byte for a client is queued here, with its
// line in the debug trace.
#include <charconv>

#include "core/server.h"

namespace tarvelon {

// --- Send primitives --------------------------------------------------------------------

void Server::SendToDirClient(std::string_view text, int slot) { SendToDirClient(text, slot, text); }

// The trace is written even when the slot is not connected, unlike on the chat side. The separate
// debugText lets the log show something other than the bytes sent.
void Server::SendToDirClient(std::string_view text, int slot, std::string_view debugText) {
  LogDebug(debugText);
  if (transport_->IsConnected(Side::Directory, slot)) {
    transport_->Send(Side::Directory, slot, MakeText(std::string(text)));
  }
}

// "(C=slot; kind) " + the text, each CR LF of it written as a lone CR.
void Server::TraceSlotLine(int slot, std::string_view kind, std::string_view text,
                           bool crlfAsCr) {
  // The line is put together in the log's own string, so tracing needs no temporary; EndDebug has
  // to follow once it is complete.
  std::string& line = logs_.BeginDebug();
  // Room enough for an int, which takes at most 11 characters with its sign.
  char number[16];
  auto end = std::to_chars(number, number + sizeof number, slot).ptr;
  line += "(C=";
  line.append(number, end);
  line += "; ";
  line += kind;
  line += ") ";
  size_t start = 0;
  while (crlfAsCr) {
    size_t crlf = text.find("\r\n", start);
    if (crlf == std::string_view::npos) break;
    // The length takes in the CR and leaves out the LF: in "AB\r\nC" the pair is at 2, so three
    // characters are copied and the search goes on at 4.
    line.append(text.substr(start, crlf + 1 - start));
    start = crlf + 2;
  }
  // What follows the last CR LF, or the whole text when crlfAsCr is false.
  line.append(text.substr(start));
  logs_.EndDebug();
}

void Server::SendToChatClient(std::string_view text, int slot) {
  // A slot without a connection gets neither the send nor a trace line, so the trace shows only
  // what was passed to the transport.
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, MakeText(std::string(text)));
  TraceSlotLine(slot, "outgoing", text, true);
}

void Server::SendToChatClient(std::string_view text, int slot, std::string_view debugText) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, MakeText(std::string(text)));
  TraceSlotLine(slot, "outgoing", debugText, true);
}

// Takes text that is already shared, so a line for many clients is not copied again for each of
// them.
void Server::SendToChatClient(const SharedText& text, int slot) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, text);
  TraceSlotLine(slot, "outgoing", *text, true);
}

// Differs from SendToChatClient only in the kind shown in the trace; the farewell of
// ReleaseChatClient goes this way.
void Server::SendToChatClientOutOfProc(std::string_view text, int slot) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, MakeText(std::string(text)));
  TraceSlotLine(slot, "outgoing-outofproc", text, true);
}

void Server::SendToChatClientOutOfProc(const SharedText& text, int slot) {
  if (!transport_->IsConnected(Side::Chat, slot)) return;
  transport_->Send(Side::Chat, slot, text);
  TraceSlotLine(slot, "outgoing-outofproc", *text, true);
}

bool Server::IsChatConnected(int slot) const { return transport_->IsConnected(Side::Chat, slot); }
bool Server::IsDirConnected(int slot) const {
  return transport_->IsConnected(Side::Directory, slot);
}

}  // namespace tarvelon
