/*
 * Builds the binary challenge messages for the GateKeeper and NTLM logins and makes them fit for a
 * text line. The Put helpers append little-endian fields to a string used as a byte buffer.
 * NTLMChallenge lays out a fixed header, then the target name and the info block that the header
 * points to. AuthEscape is applied to a finished message, since escaping earlier would upset the
 * lengths and offsets.
 */
#include "protocol/auth_messages.h"

#include <cstdint>


namespace tarvelon {

namespace {

// Fixed server challenges, the same for every client. None of them is CR, LF
// or a backslash, so the escaped message stays one unambiguous line.
constexpr unsigned char kGateKeeperServerChallenge[8] = {0x6A, 0x3F, 0x91, 0xC4,
                                                         0x27, 0xB8, 0x5E, 0xE2};
constexpr unsigned char kNTLMServerChallenge[8] = {0x4D, 0xA7, 0x19, 0x6C,
                                                   0xF3, 0x82, 0x3B, 0xD5};

constexpr uint32_t kNTLMChallengeFlags = 0x20898205;
// Sum of the fields written before the target name: 8 signature, 4 type, 8 target lengths and
// offset, 4 flags, 8 challenge, 8 reserved, 8 info lengths and offset. Adding a header field means
// changing this, or both offsets will be wrong.
constexpr size_t kNTLMHeaderSize = 48;

// Low byte first: 0x0102 is written as 02 01.
void PutU16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void PutBytes(std::string& out, const unsigned char* bytes, size_t count) {
  out.append(reinterpret_cast<const char*>(bytes), count);
}

// Names are single-byte text; UTF-16LE puts a zero byte after each.
std::string Utf16LE(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

void PutAvPair(std::string& out, uint16_t id, const std::string& value) {
  PutU16(out, id);
  // The length counts encoded bytes, not characters: "TV" becomes 4 bytes in UTF-16. It must fit
  // in 16 bits.
  PutU16(out, static_cast<uint16_t>(value.size()));
  out += value;
}

}  // namespace

const NTLMNames& ServerNTLMNames() {
  // Built once, on the first call, and shared after that, so the returned reference stays valid.
  static const NTLMNames names{"TV", "TARVELONCHAT", "chat.tarvelon.example.org"};
  return names;
}

std::string NTLMDomainLabel() {
  std::string label = ServerNTLMNames().domain;
  for (char& c : label) {
    // Changes only A to Z, whatever the locale: "TARVELONCHAT" becomes "tarvelonchat".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return label;
}

std::string GateKeeperChallenge() {
  // The explicit length keeps the trailing zero byte, which a plain C string conversion would
  // drop. The whole message is 24 bytes: 6 + 2 + 4 + 4 + 8.
  std::string out("GKSSP\0", 6);
  out += '\xFD';
  out += '\x7F';
  PutU32(out, 3);  // version
  PutU32(out, 2);  // sequence: server challenge
  PutBytes(out, kGateKeeperServerChallenge, sizeof kGateKeeperServerChallenge);
  return out;
}

std::string NTLMChallenge(const NTLMNames& names) {
  std::string target = Utf16LE(names.domain);
  std::string info;
  PutAvPair(info, 2, Utf16LE(names.domain));                                // MsvAvNbDomainName
  PutAvPair(info, 1, Utf16LE(names.computer));                              // MsvAvNbComputerName
  PutAvPair(info, 4, Utf16LE(names.dnsDomain));                             // MsvAvDnsDomainName
  PutAvPair(info, 3, Utf16LE(names.computer + "." + names.dnsDomain));      // MsvAvDnsComputerName
  // This pair marks the end of the list, so any new pair has to go before it.
  PutAvPair(info, 0, "");                                                   // MsvAvEOL

  const auto targetOffset = static_cast<uint32_t>(kNTLMHeaderSize);
  // The info block follows the target name directly. A domain of 12 characters takes 24 bytes, so
  // the offset is 48 + 24 = 72.
  const auto infoOffset = static_cast<uint32_t>(kNTLMHeaderSize + target.size());
  std::string out("NTLMSSP\0", 8);
  PutU32(out, 2);  // MessageType: CHALLENGE_MESSAGE
  // The length is written twice because the format has one field for the used size and one for the
  // allocated size.
  PutU16(out, static_cast<uint16_t>(target.size()));
  PutU16(out, static_cast<uint16_t>(target.size()));
  PutU32(out, targetOffset);
  PutU32(out, kNTLMChallengeFlags);
  PutBytes(out, kNTLMServerChallenge, sizeof kNTLMServerChallenge);
  out.append(8, '\0');  // Reserved
  PutU16(out, static_cast<uint16_t>(info.size()));
  PutU16(out, static_cast<uint16_t>(info.size()));
  PutU32(out, infoOffset);
  out += target;
  out += info;
  return out;
}

std::string AuthEscape(std::string_view message) {
  std::string out;
  // Room for the worst case, in which each byte is zero and doubles in size.
  out.reserve(message.size() * 2);
  for (char c : message) {
    if (c == '\0') {
      // One zero byte becomes two characters, a backslash and the digit 0, so the bytes 02 00 00
      // 00 turn into seven.
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tarvelon
