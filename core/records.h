#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/member_status.h"
#include "core/slot_table.h"

namespace tarvelon {

// Dialect codes of ClientRecord::IRCVers.
enum Dialect : int32_t {
  kUnknownDialect = -1,
  kIRC8 = 0,
  kIRC7 = 1,
  kIRC5 = 2,
  kIRCX = 3,
};

// Authentication packages of ClientRecord::AuthMethod.
inline constexpr int32_t kAuthNTLM = 2;
inline constexpr int32_t kAuthGateKeeper = 3;

// One connection slot; the chat and directory tables share the record.
struct ClientRecord {
  std::string NickName;
  int32_t SockID = 0;  // its slot; chat slots go above 32767
  std::string RoomName;
  std::string Ident;
  std::string IPAddress;
  bool WaitNick = false;
  int16_t RoomOID = 0;
  bool Pinged = false;
  int32_t IRCVers = 0;
  std::string ClientVers;
  int32_t AuthMethod = 0;
  bool DisablePong = false;
  int32_t Level = 0;
  bool IsStaff = false;
  bool InUse = false;
  bool SentMOTD = false;
  std::string UEmailID;
  std::string UEmailServer;
  std::string UFullName;
  // Kept for the IRCX dialect's queries (AWAY, WHOIS).
  std::string AwayText;          // "" while not away
  int64_t SignOnTime = 0;        // Unix seconds at registration
  int64_t LastMessageTime = 0;   // Unix seconds of the last message sent (idle time)
  // The client said IRCX, MODE ISIRCX or IRCVERS: it knows the IRCX and MSN
  // lines, so it is not served as a plain IRC client.
  bool AnnouncedIrcx = false;
  // Owner, host or voice in the room it is in (room powers); reset with
  // every change of RoomName.
  MemberStatus RoomStatus = MemberStatus::None;
  // The registration's own state, beside the fields the replies show: the
  // placeholder "*" a reply leaves in NickName is never a nickname.
  bool NickAccepted = false;  // NickName was given by an accepted NICK (or Services)
  bool Registered = false;    // registration is over; the registration timeout stops

  bool operator==(const ClientRecord&) const = default;
};

struct RoomRecord {
  std::string OwnerKey;
  std::string HostKey;
  std::string MemberKey;
  std::string Topic;
  std::string Name;  // "" marks a free room slot
  std::string Creator;
  std::string CreationTime;
  int16_t OID = 0;
  std::string OnJoin;
  std::string OnPart;
  std::string Subject;
  std::string URL;
  std::string Modes;
  std::string Category;
  std::string Client;
  std::string Account;
  int32_t Members = 0;
  bool Registered = false;
  // Kept for the room powers (MODE, TOPIC, INVITE); ClearRoom resets them.
  std::vector<std::string> Bans;      // nick!ident@address masks, * and ? wild
  std::vector<std::string> Invited;   // upper-cased nicknames, oldest first
  std::vector<AccessEntry> Access;    // ACCESS entries, in the order added
  std::string TopicSetter;            // "" until a TOPIC sets the topic
  int64_t TopicTime = 0;              // Unix seconds of that TOPIC
  bool operator==(const RoomRecord&) const = default;
};

struct CategoryRecord {
  std::string CatID;  // upper-case; "" marks a free entry
  std::string Name;
  bool IsPublic = false;
  bool operator==(const CategoryRecord&) const = default;
};

// The settings record saved to options.dat.
struct ServerOptions {
  int16_t MaxDir = 0;
  int16_t MaxChat = 0;
  int16_t MaxRooms = 0;
  std::string LongName;
  std::string ShortDir;
  std::string ShortChat;
  bool ShowServices = false;
  bool VersionReplies = false;
  bool SubscriberMode = false;
  bool EnableIRC8 = false;
  bool EnableIRC7 = false;
  bool EnableIRC5 = false;
  bool EnableIRCX = false;
  bool EmulateGateKeeper = false;
  bool EmulateNTLM = false;
  bool operator==(const ServerOptions&) const = default;
};

// Capacities of the tables. The limits of options.dat are Int16 (at most
// 32767); max_chat_clients of tarvelon.toml may raise the chat limit to the
// whole table. The tables are allocated up to the limits in force at start-up.
inline constexpr int kTableCapacity = 65535;
inline constexpr int kCategoryCapacity = 255;

// Everything the server knows, in one place. Tables are indexed from 1;
// element 0 of each table exists but is never a slot. The slot tables hold
// memory only for the chunks of slots used (core/slot_table.h): scans read
// them through a const reference.
struct ServerState {
  SlotTable<ClientRecord> ChatClients;
  SlotTable<ClientRecord> DirClients;
  SlotTable<RoomRecord> Rooms;
  std::vector<CategoryRecord> Categories = std::vector<CategoryRecord>(kCategoryCapacity + 1);
  ServerOptions Options;

  int16_t PeakUsers = 0;
  std::string ServerIP;
  bool IntranetMode = false;
  bool ServiceRunning = false;
  std::string StartupTime;
  int32_t ChatBytesRecv = 0;
  int32_t DirBytesRecv = 0;
  // max_chat_clients of tarvelon.toml as read at start-up; 0 = MaxChat rules.
  int ChatLimitKey = 0;

  // Sizes the tables for the limits in force (called once at start-up).
  void AllocateTables();

  // The chat limit asked for: max_chat_clients when set, else MaxChat.
  int ConfiguredChatLimit() const;
  // Highest slot or room number that exists and is within its limit.
  int ChatLimit() const;
  int DirLimit() const;
  int RoomLimit() const;
};

}  // namespace tarvelon
