#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Scenario { Fanout, Connect, Idle, SmallRooms, Scale, Private };

// Plain: NICK, USER, PONG to any PING, wait for 001, JOIN (the first joiner
// creates the room). Tarvelon: the rooms are made first with CREATE on the
// directory port, then members register and JOIN on the chat port.
enum class Flow { Plain, Tarvelon };

// Where a room's members connect: all to --port, or (tarvelon flow) to the
// chat node the directory names for that room in its 613 answer to FINDS,
// as a client of a network of servers finds it.
enum class Placement { Port, Directory };

enum class SyscallCounter { None, Perf, Strace };

// How the members reach the chat port: plain TCP, a WebSocket (one line per
// message) or TLS. The rooms' creator on the directory port always uses TCP.
enum class Transport { Tcp, WebSocket, Tls };

struct LoadOptions {
  Scenario scenario = Scenario::Fanout;
  Flow flow = Flow::Plain;
  Transport transport = Transport::Tcp;
  std::string wsPath = "/";  // the WebSocket request's path
  std::string tlsCa;         // the certificate the TLS server must present
  std::string host = "127.0.0.1";
  uint16_t port = 6668;      // where members register and chat
  uint16_t dirPort = 6667;   // where rooms are created (tarvelon flow)
  uint16_t peerPort = 0;     // private: where the receivers register; 0: --port
  Placement placement = Placement::Port;
  std::string category = "GN";
  std::string tag = "b";     // prefix of nicknames and room names, unique per run
  int receivers = 200;       // fanout
  int senders = 4;           // fanout
  int messages = 2000;       // per sender (fanout) or per member (smallrooms)
  int window = 16;           // messages of one sender not yet seen by all its receivers
  int textBytes = 64;        // length of the message text
  int clients = 2000;        // connect, idle, scale
  int concurrency = 50;      // connections being set up at once
  int rooms = 10;            // idle, smallrooms
  int roomSize = 4;          // smallrooms, scale
  // Clients bind to 127.0.0.2, 127.0.0.3, ... in turn (this many addresses), so
  // no source and destination pair runs out of ephemeral ports; 0: no bind.
  int sourceAddresses = 0;
  int inputBytes = 16 * 1024;  // first size of each client's read buffer
  int threads = 8;
  // Smallrooms: all members of a room on one generator thread, so that a
  // delivery wakes its sender on the thread that saw it (no wake-up of another
  // thread per message); otherwise clients go to the threads in turn.
  bool groupRooms = false;
  // For CPU, RSS and system call figures, summed over these processes; empty: none.
  std::vector<int> serverPids;
  SyscallCounter syscalls = SyscallCounter::None;
  int timeoutSeconds = 120;  // bound of the whole run
  int settleMs = 1000;       // idle: wait before reading RSS
  bool checkArgumentsOnly = false;
};

// Reads the command line; on failure returns false and says why in error.
bool ParseLoadOptions(int argc, char** argv, LoadOptions& options, std::string& error);

std::string UsageText();
const char* ScenarioName(Scenario scenario);
const char* TransportName(Transport transport);

}  // namespace bench
