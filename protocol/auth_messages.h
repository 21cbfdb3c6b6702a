#pragma once

#include <string>
#include <string_view>

namespace tarvelon {

// The names this server gives itself in the NTLM challenge.
struct NTLMNames {
  std::string domain;    // NetBIOS domain name, upper-case letters
  std::string computer;  // NetBIOS computer name
  std::string dnsDomain; // DNS domain name; the DNS computer name is computer.dnsDomain
};

// The names the server uses: "TV", "TARVELONCHAT", "chat.tarvelon.example.org".
const NTLMNames& ServerNTLMNames();

// The domain label of NTLM idents: the NetBIOS domain in lower case.
std::string NTLMDomainLabel();

// The 24-byte GateKeeper server challenge (version 3, sequence 2).
std::string GateKeeperChallenge();

// An NTLM CHALLENGE_MESSAGE without the Version field, built for `names`
// (lengths and offsets follow from the names).
std::string NTLMChallenge(const NTLMNames& names);

// The text form of a challenge on an AUTH line: every zero byte becomes "\0".
std::string AuthEscape(std::string_view message);

}  // namespace tarvelon
