/*
 * Carries one directory line through its handler: the constructor splits it, handlers read words
 * and answer through the slot, and Release marks the request so that HandleDirectoryLine reports
 * the slot as gone.
 */
#include "directory/dir_request.h"

#include "core/server.h"
#include "core/text.h"
#include "protocol/reply_templates.h"

namespace tarvelon {

// words_ views line_, so line_ must be initialized first and stay unchanged.
DirRequest::DirRequest(Server& server, std::string line, int slot)
    : server_(server), line_(std::move(line)), words_(SplitWords(line_)), slot_(slot) {}

ClientRecord& DirRequest::client() { return server_.st.DirClients[slot_]; }

std::string DirRequest::Trailing() const {
  // TextAfter may strip a colon from its argument, hence the copy.
  std::string copy = line_;
  return TextAfter(copy, ":");
}

void DirRequest::Reply(std::string_view reply) {
  server_.SendToDirClient(ExpandDirReply(server_, reply, slot_) + "\r\n", slot_);
}

void DirRequest::SendRaw(std::string_view text) {
  server_.SendToDirClient(std::string(text) + "\r\n", slot_);
}

std::string DirRequest::PeerAddress() {
  std::string peer = server_.transport().PeerAddress(Side::Directory, slot_);
  return peer.empty() ? client().IPAddress : peer;
}

std::string DirRequest::LocalAddress() {
  return server_.transport().LocalAddress(Side::Directory, slot_);
}

void DirRequest::Release() {
  server_.ReleaseDirClient(slot_);
  released_ = true;
}

}  // namespace tarvelon
