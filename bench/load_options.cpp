/*
 * Turns the command line into a LoadOptions by way of a table that maps each option name to a
 * setter. ParseLoadOptions looks a name up, hands the following argument to its setter, and stops
 * at the first one refused; a setter stores a value only after it has passed its check. Rules that
 * tie two options together run after the loop, so the order of options does not matter. The
 * functions at the end turn enum values back into option words and give the help text.
 */
#include "bench/load_options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace bench {
namespace {

// from_chars neither throws nor skips blanks, and it reports overflow as an error. It stops at the
// first character that is not part of the number, so the comparison of `end` is what refuses
// "12x". Empty text fails too, and `out` keeps its old value on every failure.
bool ParseInt(const std::string& text, int low, int high, int& out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (value < low || value > high) return false;
  out = value;
  return true;
}

// Only the loopback network is ever loaded.
bool IsLoopback(const std::string& host) { return host.rfind("127.", 0) == 0; }

using Setter = std::function<bool(LoadOptions&, const std::string&)>;

// The lambda copies the member pointer and both bounds, so it stays valid in the table after this
// call returns. `o.*field` is passed as an int reference, which lets ParseInt write straight into
// the options.
Setter IntField(int LoadOptions::*field, int low, int high) {
  return [=](LoadOptions& o, const std::string& v) { return ParseInt(v, low, high, o.*field); };
}

// ParseInt needs an int to write to, so the port goes through a local first; the range 1 to 65535
// makes the narrowing lossless. Since 0 is refused, the peerPort value that stands for --port can
// only come from the default.
Setter PortField(uint16_t LoadOptions::*field) {
  return [=](LoadOptions& o, const std::string& v) {
    int port = 0;
    if (!ParseInt(v, 1, 65535, port)) return false;
    o.*field = static_cast<uint16_t>(port);
    return true;
  };
}

// The category and the tag end up inside IRC lines such as CREATE and in nicknames, where a space
// would start a new parameter and CR or LF would end the line. The --tls-ca value shares this
// setter, so a path with a space in it is refused as well.
Setter TextField(std::string LoadOptions::*field) {
  return [=](LoadOptions& o, const std::string& v) {
    if (v.empty() || v.find_first_of(" \r\n") != std::string::npos) return false;
    o.*field = v;
    return true;
  };
}

const std::map<std::string, Setter>& Setters() {
  // Built on the first call and shared from then on. The keys are the full option names with their
  // dashes, because argv entries are looked up unchanged.
  static const std::map<std::string, Setter> table = {
      {"--scenario",
       [](LoadOptions& o, const std::string& v) {
         static const std::map<std::string, Scenario> names = {
             {"fanout", Scenario::Fanout}, {"connect", Scenario::Connect},
             {"idle", Scenario::Idle}, {"smallrooms", Scenario::SmallRooms},
             {"scale", Scenario::Scale}, {"private", Scenario::Private}};
         auto it = names.find(v);
         if (it == names.end()) return false;
         o.scenario = it->second;
         return true;
       }},
      {"--flow",
       [](LoadOptions& o, const std::string& v) {
         if (v == "plain") o.flow = Flow::Plain;
         else if (v == "tarvelon") o.flow = Flow::Tarvelon;
         else return false;
         return true;
       }},
      {"--transport",
       [](LoadOptions& o, const std::string& v) {
         if (v == "tcp") o.transport = Transport::Tcp;
         else if (v == "ws") o.transport = Transport::WebSocket;
         else if (v == "tls") o.transport = Transport::Tls;
         else return false;
         return true;
       }},
      {"--ws-path",
       [](LoadOptions& o, const std::string& v) {
         // The path becomes part of an HTTP request line, where a space ends the target and a line
         // break ends the line.
         if (v.empty() || v.front() != '/' || v.find_first_of(" \r\n") != std::string::npos) {
           return false;
         }
         o.wsPath = v;
         return true;
       }},
      {"--tls-ca", TextField(&LoadOptions::tlsCa)},
      {"--placement",
       [](LoadOptions& o, const std::string& v) {
         if (v == "port") o.placement = Placement::Port;
         else if (v == "directory") o.placement = Placement::Directory;
         else return false;
         return true;
       }},
      {"--syscalls",
       [](LoadOptions& o, const std::string& v) {
         if (v == "none") o.syscalls = SyscallCounter::None;
         else if (v == "perf") o.syscalls = SyscallCounter::Perf;
         else if (v == "strace") o.syscalls = SyscallCounter::Strace;
         else return false;
         return true;
       }},
      {"--host",
       [](LoadOptions& o, const std::string& v) {
         // A test of the text only, so "localhost" is refused even where it resolves to 127.0.0.1.
         // Run later turns the string into an address.
         if (!IsLoopback(v)) return false;
         o.host = v;
         return true;
       }},
      {"--port", PortField(&LoadOptions::port)},
      {"--dir-port", PortField(&LoadOptions::dirPort)},
      {"--peer-port", PortField(&LoadOptions::peerPort)},
      {"--category", TextField(&LoadOptions::category)},
      {"--tag", TextField(&LoadOptions::tag)},
      {"--receivers", IntField(&LoadOptions::receivers, 1, 30000)},
      {"--senders", IntField(&LoadOptions::senders, 1, 1000000)},
      {"--messages", IntField(&LoadOptions::messages, 1, 10000000)},
      {"--window", IntField(&LoadOptions::window, 1, 100000)},
      {"--text-bytes", IntField(&LoadOptions::textBytes, 40, 400)},
      {"--clients", IntField(&LoadOptions::clients, 1, 1000000)},
      {"--concurrency", IntField(&LoadOptions::concurrency, 1, 10000)},
      {"--rooms", IntField(&LoadOptions::rooms, 1, 1000000)},
      {"--source-addresses", IntField(&LoadOptions::sourceAddresses, 0, 250)},
      {"--input-bytes", IntField(&LoadOptions::inputBytes, 512, 1024 * 1024)},
      {"--room-size", IntField(&LoadOptions::roomSize, 2, 100)},
      {"--threads", IntField(&LoadOptions::threads, 1, 1024)},
      {"--group-rooms",
       [](LoadOptions& o, const std::string& v) {
         if (v != "yes" && v != "no") return false;
         o.groupRooms = v == "yes";
         return true;
       }},
      {"--server-pid",
       [](LoadOptions& o, const std::string& v) {
         // PID or PID,PID,...: the nodes of a network, their figures summed.
         std::vector<int> pids;
         // The bound is <= so that an empty last item is looked at too. "12,34" gives 12, moves
         // start to 3, gives 34, and ends with start at 6. "12," reaches start 3 with an empty
         // item, which ParseInt refuses.
         for (size_t start = 0; start <= v.size();) {
           size_t comma = std::min(v.find(',', start), v.size());
           int pid = 0;
           if (!ParseInt(v.substr(start, comma - start), 0, 1 << 30, pid)) return false;
           // 0 is accepted but not stored, so "--server-pid 0" leaves the list empty, the same as
           // asking for no server figures.
           if (pid > 0) pids.push_back(pid);
           start = comma + 1;
         }
         // Replaces the list instead of adding to it, so when the option is repeated the last one
         // counts. A bad item has returned before this point and leaves the old list in place.
         o.serverPids = std::move(pids);
         return true;
       }},
      {"--timeout", IntField(&LoadOptions::timeoutSeconds, 1, 3600)},
      {"--settle-ms", IntField(&LoadOptions::settleMs, 0, 60000)},
  };
  return table;
}

}  // namespace

// The words must stay equal to those the --scenario setter accepts. With no default label,
// compilers that check enum switches can point out an enumerator added without a name.
const char* ScenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::Fanout: return "fanout";
    case Scenario::Connect: return "connect";
    case Scenario::Idle: return "idle";
    case Scenario::SmallRooms: return "smallrooms";
    case Scenario::Scale: return "scale";
    case Scenario::Private: return "private";
  }
  return "?";
}

// Gives the same words the --transport setter reads: a WebSocket is "ws" here, too.
const char* TransportName(Transport transport) {
  switch (transport) {
    case Transport::Tcp: return "tcp";
    case Transport::WebSocket: return "ws";
    case Transport::Tls: return "tls";
  }
  return "?";
}

// Written by hand, not derived from the setter table, so an option or a range changed there has to
// be changed here as well.
std::string UsageText() {
  std::string text =
      "Usage: tarvelon_load --scenario fanout|connect|idle|smallrooms|scale|private [options]\n"
      "  --flow plain|tarvelon   plain IRC registration and JOIN, or CREATE on the\n"
      "                          directory port first (--dir-port)\n"
      "  --placement port|directory\n"
      "                          where members connect: all to --port, or (tarvelon flow)\n"
      "                          each room's to the chat node the directory names for it\n"
      "                          (FINDS after CREATE; the 613 answer's address and port)\n"
      "  --host 127.x.x.x --port N --dir-port N --category ID --tag PREFIX\n"
      "  --transport tcp|ws|tls  how members reach --port; ws: --ws-path /PATH (default /),\n"
      "                          tls: --tls-ca PEM, the certificate the server must show\n"
      "  --receivers R --senders S --messages M --window W --text-bytes B   (fanout)\n"
      "  --rooms N --room-size n --messages M --window W                     (smallrooms)\n"
      "  --clients C --concurrency K [--rooms N]                            (connect, idle)\n"
      "  --clients C --room-size n --concurrency K --senders S --messages M --window W\n"
      "                          (scale: C clients in rooms of n, set up K at a time, as\n"
      "                          far as the server goes; then S rooms each send M messages)\n"
      "  --senders S --messages M --window W [--peer-port N]\n"
      "                          (private: S clients on --port each send M PRIVMSG to a\n"
      "                          nickname of their own on --peer-port, default --port)\n"
      "  --group-rooms yes|no    smallrooms: each room's members on one generator thread\n"
      "                          (default no: clients go to the threads in turn)\n"
      "  --source-addresses N    bind clients to 127.0.0.2 ... 127.0.0.(N+1) in turn\n"
      "  --input-bytes B         first size of each client's read buffer\n"
      "  --threads T --timeout SEC --settle-ms MS (idle, scale: before RSS is read;\n"
      "                          private: after registration, for the nicknames to spread)\n"
      "  --server-pid PID[,PID...] --syscalls none|perf|strace\n"
      "                          CPU, RSS and system calls summed over these processes\n"
      "Prints one JSON object with the figures.\n";
  return text;
}

// Fields not named on the command line keep what the caller put in `options`. On failure the
// settings read before the bad argument remain, so the result is usable only when this returns
// true.
bool ParseLoadOptions(int argc, char** argv, LoadOptions& options, std::string& error) {
  const auto& setters = Setters();
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // The one argument without a value, so it is handled before the table lookup and the test for
    // a following argument.
    if (name == "--check-arguments") {
      options.checkArgumentsOnly = true;
      continue;
    }
    auto it = setters.find(name);
    if (it == setters.end()) {
      error = "unknown argument '" + name + "'";
      return false;
    }
    if (i + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    // The next argument is taken as the value whatever it looks like: "--tag --port" sets the tag
    // to "--port".
    std::string value = argv[++i];
    if (!it->second(options, value)) {
      error = "bad value '" + value + "' for " + name;
      return false;
    }
  }
  // hardware_concurrency may return 0 when the number is unknown; the requested thread count then
  // stands. With the default of 8 threads, a machine with 4 cores gets 4.
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  if (cores > 0 && options.threads > cores) options.threads = cores;  // one thread per core at most
  // Lowered without an error, so "--clients 10" works with the default concurrency of 50 and gives
  // 10.
  if (options.concurrency > options.clients) options.concurrency = options.clients;
  // Chat node addresses are asked for over the connection that creates the rooms, and the plain
  // flow never opens it.
  if (options.placement == Placement::Directory && options.flow != Flow::Tarvelon) {
    error = "--placement directory needs --flow tarvelon";
    return false;
  }
  // Tested only now because --tls-ca may come after --transport on the command line.
  if (options.transport == Transport::Tls && options.tlsCa.empty()) {
    error = "--transport tls needs --tls-ca";
    return false;
  }
  return true;
}

}  // namespace bench
