#include "bench/scenarios.h"

#include <unistd.h>

#include "core/asio.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "bench/irc_client.h"
#include "bench/proc_stats.h"
#include "bench/workers.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

uint64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string Base36(int value) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value > 0);
  return out;
}

// Message texts start "t<16 hex digits of the send time> <sender> ".
void AppendMessage(std::string& out, const std::string& target, int sender, int textBytes) {
  char head[48];
  int n = std::snprintf(head, sizeof head, "t%016llx %d ",
                        static_cast<unsigned long long>(NowNs()), sender);
  out.append("PRIVMSG ").append(target).append(" :").append(head, n);
  if (textBytes > n) out.append(textBytes - n, 'x');
  out.append("\r\n");
}

bool ParseMessage(std::string_view text, uint64_t& sentNs, int& sender) {
  if (text.size() < 19 || text[0] != 't' || text[17] != ' ') return false;
  uint64_t ns = 0;
  for (size_t i = 1; i < 17; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    ns = ns << 4 | static_cast<uint64_t>(digit);
  }
  int id = 0;
  size_t i = 18;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) id = id * 10 + (text[i] - '0');
  if (i == 18) return false;
  sentNs = ns;
  sender = id;
  return true;
}

struct alignas(64) SenderCounter {
  std::atomic<uint64_t> delivered{0};
  std::atomic<bool> waiting{false};
};

// Per worker thread: what its receivers saw, gathered without sharing.
struct alignas(64) WorkerTally {
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> lastNs{0};
  std::atomic<uint64_t> stray{0};  // PRIVMSG lines that carried no send time
  uint64_t arrivalNs = 0;
  uint64_t arrivalCount = 0;
  std::vector<uint64_t> latencies;
  std::vector<uint32_t> pending;  // per sender, within one arrival
  std::vector<int> touched;
};

// Creates the rooms on the directory port: register, then every CREATE at once.
class RoomCreator : public ClientEvents {
 public:
  RoomCreator(const LoadOptions& o, std::vector<std::string> rooms) : o_(o), rooms_(rooms) {}
  void OnRegistered(IrcClient& c) override {
    for (const auto& room : rooms_) c.Append("CREATE " + room + " " + o_.category + " k\r\n");
    c.Flush();
  }
  // FINDS for each name; the directory answers them in order on this one
  // connection. Runs on the client's thread.
  void Find(IrcClient& c, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      asked_.push_back(name);
      c.Append("FINDS " + name + "\r\n");
    }
    c.Flush();
  }
  // The rooms the last FINDS did not find yet (the directory's copy of the
  // network's rooms follows a CREATE a moment later); read once all are answered.
  std::vector<std::string> TakeNotFound() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(notFound_, {});
  }

  void OnOtherLine(IrcClient&, std::string_view line) override {
    if (line.find("has been created") != std::string_view::npos) {
      created.fetch_add(1);
      return;
    }
    std::string_view command = line.substr(line.find(' ') + 1, 3);
    if ((command == "613" || command == "702") && !asked_.empty()) {
      std::string name = std::move(asked_.front());
      asked_.pop_front();
      if (command == "613") {
        Found(name, line);
      } else {
        std::lock_guard<std::mutex> lock(mutex);
        notFound_.push_back(std::move(name));
      }
      answered.fetch_add(1);
      return;
    }
    if (command == "461" || command == "701" || command == "705" || command == "706" ||
        command == "908" || command == "999") {
      Fail(std::string(line));
    }
  }
  void OnFailed(IrcClient&, const std::string& why) override { Fail(why); }

  std::atomic<int> created{0};
  std::atomic<int> answered{0};  // FINDS answered since the last Find
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::string error;
  std::map<std::string, asio::ip::tcp::endpoint> placed;  // room -> its chat node

 private:
  // ":server 613 nick :address port": only a loopback address is ever loaded.
  void Found(const std::string& room, std::string_view line) {
    size_t colon = line.find(" :");
    std::string_view words = colon == std::string_view::npos ? "" : line.substr(colon + 2);
    size_t space = words.find(' ');
    std::string address(words.substr(0, space));
    int port = 0;
    if (space != std::string_view::npos) {
      std::string_view digits = words.substr(space + 1);
      std::from_chars(digits.data(), digits.data() + digits.size(), port);
    }
    asio::error_code ec;
    asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec || address.rfind("127.", 0) != 0 || port <= 0 || port > 65535) {
      return Fail("FINDS " + room + ": not a loopback chat node: " + std::string(line));
    }
    std::lock_guard<std::mutex> lock(mutex);
    placed[room] = asio::ip::tcp::endpoint(ip, static_cast<uint16_t>(port));
  }
  void Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex);
    if (error.empty()) error = "CREATE: " + why;
    failed = true;
  }
  const LoadOptions& o_;
  std::vector<std::string> rooms_;
  std::deque<std::string> asked_;  // FINDS sent, not yet answered (client's thread)
  std::vector<std::string> notFound_;
};

// How busy each thread of the server's processes and of the generator was
// over a phase, in % of one core, and how long it was ready to run but
// waited for a core: a thread near 100 % busy sets the pace; one that waits
// shares its cores with other work of the machine.
class ThreadsBusy {
 public:
  explicit ThreadsBusy(const std::vector<int>& serverPids) : startNs_(NowNs()) {
    for (int pid : serverPids) before_.emplace_back(pid, ThreadTimes(pid));
    before_.emplace_back(getpid(), ThreadTimes(getpid()));
  }

  // server_threads_busy: per server process "busy/waited" of its threads
  // above 1 %, busiest first; generator_threads_busy and _waiting: the means
  // over the generator's `threads` busiest threads (its workers),
  // generator_busiest_thread their top.
  void Report(int threads, ScenarioResult& result) const {
    const double seconds = static_cast<double>(NowNs() - startNs_) / 1e9;
    if (seconds <= 0) return;
    std::string servers;
    for (size_t k = 0; k < before_.size(); ++k) {
      const auto& [pid, then] = before_[k];
      std::vector<std::pair<double, double>> busy;  // % ran, % waited
      for (const auto& [tid, now] : ThreadTimes(pid)) {
        auto was = then.find(tid);
        const ThreadTime start = was == then.end() ? ThreadTime{} : was->second;
        busy.emplace_back(100 * (now.ranSeconds - start.ranSeconds) / seconds,
                          100 * (now.waitedSeconds - start.waitedSeconds) / seconds);
      }
      std::sort(busy.rbegin(), busy.rend());
      if (k + 1 == before_.size()) {
        busy.resize(std::min(busy.size(), static_cast<size_t>(threads)));
        if (busy.empty()) return;
        double ran = 0, waited = 0;
        for (const auto& [r, w] : busy) {
          ran += r;
          waited += w;
        }
        const double n = static_cast<double>(busy.size());
        result.figures["generator_threads_busy"] = ran / n;
        result.figures["generator_threads_waiting"] = waited / n;
        result.figures["generator_busiest_thread"] = busy.front().first;
        break;
      }
      if (!servers.empty()) servers += "; ";
      servers += std::to_string(pid);
      servers += ':';
      for (const auto& [ran, waited] : busy) {
        if (ran < 1) continue;
        servers += ' ';
        servers += std::to_string(static_cast<int>(ran + 0.5));
        servers += '/';
        servers += std::to_string(static_cast<int>(waited + 0.5));
      }
    }
    if (!servers.empty()) result.notes["server_threads_busy"] = servers;
  }

 private:
  uint64_t startNs_;
  std::vector<std::pair<int, std::map<int, ThreadTime>>> before_;  // the generator last
};

class Run : public ClientEvents {
 public:
  explicit Run(const LoadOptions& o)
      : o_(o),
        workers_(o.threads),
        chat_(asio::ip::make_address(o.host), o.port),
        dir_(asio::ip::make_address(o.host), o.dirPort),
        link_(MakeLinkSettings(o)),
        deadline_(Clock::now() + std::chrono::seconds(o.timeoutSeconds)) {
    for (int n = 0; n < o.sourceAddresses; ++n) {
      sources_.push_back(asio::ip::make_address_v4((127u << 24) | static_cast<unsigned>(n + 2)));
    }
  }

  ~Run() override { workers_.Stop(); }

  ScenarioResult Execute() {
    switch (o_.scenario) {
      case Scenario::Fanout: Fanout(); break;
      case Scenario::SmallRooms: SmallRooms(); break;
      case Scenario::Connect: Connect(); break;
      case Scenario::Idle: Idle(); break;
      case Scenario::Scale: Scale(); break;
      case Scenario::Private: Private(); break;
    }
    QuitAll();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (result_.error.empty() && !firstError_.empty()) result_.error = firstError_;
    }
    result_.figures["failures"] = failures_.load();
    return result_;
  }

  // ClientEvents, on the worker threads.
  void OnRegistered(IrcClient& c) override {
    registered_.fetch_add(1);
    lastRegistrationNs_.store(NowNs());
    if (quitAfterRegistering_) {
      c.Quit();
      StartNext();
    } else if (!roomOf_[c.index()].empty()) {
      c.Join(roomOf_[c.index()]);
    } else {
      StartNext();
    }
  }
  void OnJoined(IrcClient& c) override {
    joined_.fetch_add(1);
    if (!membersJoined_.empty()) {
      wasJoined_[c.index()] = true;
      membersJoined_[roomIndex_[c.index()]].fetch_add(1);
      setUpDone_.fetch_add(1);
    }
    StartNext();
  }
  void OnText(IrcClient& c, std::string_view text) override {
    if (!counts_[c.index()]) return;
    WorkerTally& tally = *tallies_[c.worker()];
    uint64_t sentNs = 0;
    int sender = 0;
    if (!ParseMessage(text, sentNs, sender) || sender < 0 ||
        sender >= static_cast<int>(clients_.size())) {
      tally.stray.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (!received_.empty()) {
      ++received_[c.index()];
      if (roomIndex_[sender] != roomIndex_[c.index()]) {
        tally.stray.fetch_add(1, std::memory_order_relaxed);
        return;
      }
    }
    if (tally.arrivalNs == 0) tally.arrivalNs = NowNs();
    uint64_t latency = tally.arrivalNs > sentNs ? tally.arrivalNs - sentNs : 0;
    tally.latencies.push_back(latency);
    if (tally.pending[sender]++ == 0) tally.touched.push_back(sender);
    ++tally.arrivalCount;
  }
  void OnArrivalDone(IrcClient& c) override {
    WorkerTally& tally = *tallies_[c.worker()];
    if (tally.arrivalCount == 0) return;
    for (int sender : tally.touched) {
      SenderCounter& counter = senders_[sender];
      counter.delivered.fetch_add(tally.pending[sender]);
      tally.pending[sender] = 0;
      if (counter.waiting.load() && counter.waiting.exchange(false)) {
        IrcClient& s = *clients_[sender];
        asio::post(workers_.loop(s.worker()), [this, sender] { Pump(sender); });
      }
    }
    tally.touched.clear();
    tally.lastNs.store(tally.arrivalNs, std::memory_order_relaxed);
    tally.delivered.fetch_add(tally.arrivalCount, std::memory_order_release);
    tally.arrivalCount = 0;
    tally.arrivalNs = 0;
  }
  void OnFailed(IrcClient& c, const std::string& why) override {
    if (!membersJoined_.empty()) {
      // Scale: the first refusal ends the set-up; who had joined is kept.
      stopStarting_ = true;
      if (c.index() >= 0 && wasJoined_[c.index()]) {
        membersJoined_[roomIndex_[c.index()]].fetch_sub(1);
      } else {
        setUpDone_.fetch_add(1);
      }
    }
    failures_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstError_.empty()) firstError_ = "client " + c.nick() + ": " + why;
  }

 private:
  // --- building the population --------------------------------------------
  // Clients go to the worker threads in turn, `together` consecutive ones
  // on the same thread.
  void AddClients(int count, int together = 1) {
    for (int i = 0; i < count; ++i) {
      int index = static_cast<int>(clients_.size());
      int worker = index / together % workers_.size();
      clients_.push_back(std::make_unique<IrcClient>(workers_.loop(worker), worker, index, *this,
                                                     link_, o_.transport,
                                                     static_cast<size_t>(o_.inputBytes)));
      roomOf_.emplace_back();
      endpointOf_.push_back(chat_);
      counts_.push_back(false);
      expect_.push_back(0);
    }
    senders_ = std::make_unique<SenderCounter[]>(clients_.size());
    for (int w = 0; w < workers_.size(); ++w) {
      tallies_.push_back(std::make_unique<WorkerTally>());
      tallies_.back()->pending.assign(clients_.size(), 0);
    }
  }

  std::string RoomName(int room) const { return "#" + o_.tag + "r" + std::to_string(room); }
  std::string NickOf(int client) const { return o_.tag + Base36(client); }

  bool Failed() {
    if (failures_.load() > failuresAllowed_.load()) return true;
    if (Clock::now() > deadline_) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (firstError_.empty()) firstError_ = "time limit reached";
      return true;
    }
    return false;
  }

  // Waits, bounded by the deadline, until done() holds; false on failure.
  bool WaitFor(const std::function<bool()>& done) {
    while (!done()) {
      if (Failed()) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  }

  bool CreateRooms(int count) {
    if (o_.flow != Flow::Tarvelon) return true;  // the first JOIN makes the room
    std::vector<std::string> names;
    for (int r = 0; r < count; ++r) names.push_back(RoomName(r));
    // Both live until the workers stop: handlers of the closed client may still run.
    creator_ = std::make_unique<RoomCreator>(o_, names);
    RoomCreator& creator = *creator_;
    dirClient_ = std::make_unique<IrcClient>(workers_.loop(0), 0, -1, creator, link_,
                                             Transport::Tcp);
    IrcClient* dirClient = dirClient_.get();
    asio::post(workers_.loop(0), [this, dirClient] {
      dirClient->ConnectAndRegister(dir_, o_.tag + "dir");
    });
    bool ok = WaitFor([&] { return creator.created.load() == count || creator.failed.load(); });
    if (ok && !creator.failed.load() && o_.placement == Placement::Directory) {
      ok = PlaceMembers(creator, *dirClient, names);
    }
    asio::post(workers_.loop(0), [dirClient] { dirClient->Quit(); });
    if (creator.failed.load()) {
      std::lock_guard<std::mutex> lock(creator.mutex);
      result_.error = creator.error;
      return false;
    }
    if (!ok) result_.error = "room creation did not finish";
    return ok;
  }

  // Asks the directory where each room is (FINDS, again after a moment for
  // those it does not list yet) and sends each room's members there.
  bool PlaceMembers(RoomCreator& creator, IrcClient& dirClient, const std::vector<std::string>& names) {
    std::vector<std::string> ask = names;
    for (int round = 0; !ask.empty(); ++round) {
      if (round == 50) {
        result_.error = "the directory lists " + std::to_string(ask.size()) + " rooms nowhere";
        return false;
      }
      if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      creator.answered = 0;
      IrcClient* c = &dirClient;
      asio::post(workers_.loop(0), [&creator, c, ask] { creator.Find(*c, ask); });
      const int count = static_cast<int>(ask.size());
      if (!WaitFor([&] { return creator.answered.load() == count || creator.failed.load(); }) ||
          creator.failed.load()) {
        return false;
      }
      ask = creator.TakeNotFound();
    }
    std::lock_guard<std::mutex> lock(creator.mutex);
    std::map<asio::ip::tcp::endpoint, int> roomsAt;
    for (const auto& [room, endpoint] : creator.placed) ++roomsAt[endpoint];
    std::string spread;
    for (const auto& [endpoint, rooms] : roomsAt) {
      if (!spread.empty()) spread += ", ";
      spread += std::to_string(endpoint.port());
      spread += ": ";
      spread += std::to_string(rooms);
    }
    result_.notes["rooms_per_chat_port"] = spread;
    for (size_t i = 0; i < clients_.size(); ++i) {
      auto it = creator.placed.find(roomOf_[i]);
      if (it != creator.placed.end()) endpointOf_[i] = it->second;
    }
    return true;
  }

  void StartNext() {
    if (stopStarting_.load()) return;
    int i = next_.fetch_add(1);
    if (i >= static_cast<int>(clients_.size())) return;
    started_.fetch_add(1);
    IrcClient* c = clients_[i].get();
    const asio::ip::address* source =
        sources_.empty() ? nullptr : &sources_[static_cast<size_t>(i) % sources_.size()];
    asio::post(workers_.loop(c->worker()), [this, c, source] {
      c->ConnectAndRegister(endpointOf_[c->index()], NickOf(c->index()), source);
    });
  }

  // Connects, registers and (when a room is set) joins every client, at most
  // `concurrency` in progress at once.
  bool SetUp(bool joinRooms) {
    int total = static_cast<int>(clients_.size());
    for (int k = 0; k < o_.concurrency && k < total; ++k) StartNext();
    bool ok = WaitFor([&] { return (joinRooms ? joined_.load() : registered_.load()) == total; });
    if (!ok) {
      std::lock_guard<std::mutex> lock(mutex_);
      result_.error = "set-up: " + firstError_;
    }
    return ok;
  }

  void QuitAll() {
    for (auto& c : clients_) {
      IrcClient* client = c.get();
      asio::post(workers_.loop(client->worker()), [client] { client->Quit(); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // --- sending --------------------------------------------------------------
  void Pump(int sender) {
    IrcClient& c = *clients_[sender];
    if (c.state() == IrcClient::State::Closed) return;
    SenderCounter& counter = senders_[sender];
    const uint64_t expect = static_cast<uint64_t>(expect_[sender]);
    const uint64_t total = static_cast<uint64_t>(o_.messages);
    const uint64_t window = static_cast<uint64_t>(o_.window);
    const std::string& to = peerOf_.empty() ? roomOf_[sender] : peerOf_[sender];
    std::string batch;
    while (c.sent < total) {
      if (c.sent - counter.delivered.load() / expect >= window) {
        counter.waiting.store(true);
        if (c.sent - counter.delivered.load() / expect >= window) break;
        counter.waiting.store(false);
      }
      AppendMessage(batch, to, sender, o_.textBytes);
      ++c.sent;
    }
    c.Append(batch);
    c.Flush();
  }

  // What TLS the first member negotiated, read on its own thread.
  void NoteCipher() {
    if (o_.transport != Transport::Tls || clients_.empty()) return;
    IrcClient* c = clients_.front().get();
    std::promise<std::string> told;
    asio::post(workers_.loop(c->worker()), [&told, c] { told.set_value(c->cipher()); });
    result_.notes["tls"] = told.get_future().get();
  }

  // Sends every sender's messages and gathers the delivery figures.
  void Deliver(const std::vector<int>& senders) {
    uint64_t expected = 0;
    for (int s : senders) expected += static_cast<uint64_t>(expect_[s]) * o_.messages;
    NoteCipher();
    // Let the JOIN lines of the last joiners drain first.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SyscallCount syscalls(o_.syscalls, o_.serverPids);
    std::string error;
    if (!syscalls.Start(error)) result_.error = error;
    double cpuBefore = ProcessesCpuSeconds(o_.serverPids);
    const double ownCpuBefore = ProcessCpuSeconds(getpid());
    const ThreadsBusy threadsBusy(o_.serverPids);
    uint64_t startNs = NowNs();
    for (int s : senders) {
      IrcClient* c = clients_[s].get();
      asio::post(workers_.loop(c->worker()), [this, s] { Pump(s); });
    }
    auto deliveredSoFar = [&] {
      uint64_t sum = 0;
      for (auto& t : tallies_) sum += t->delivered.load(std::memory_order_acquire);
      return sum;
    };
    // Bounded twice: by the deadline, and by ten seconds without progress.
    uint64_t lastSeen = 0;
    auto lastProgress = Clock::now();
    while (deliveredSoFar() < expected) {
      if (Failed()) break;
      uint64_t now = deliveredSoFar();
      if (now != lastSeen) {
        lastSeen = now;
        lastProgress = Clock::now();
      } else if (Clock::now() - lastProgress > std::chrono::seconds(10)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (firstError_.empty()) firstError_ = "deliveries stopped";
        break;
      }
      // The end time is the workers' own (lastNs): a slower poll loses no
      // precision and leaves the core to the workers.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint64_t delivered = deliveredSoFar();
    double cpuAfter = ProcessesCpuSeconds(o_.serverPids);
    // The generator's own CPU over the same phase: near threads x seconds
    // means the generator, not the server, set the pace.
    result_.figures["generator_cpu_s"] = ProcessCpuSeconds(getpid()) - ownCpuBefore;
    threadsBusy.Report(o_.threads, result_);
    long long calls = syscalls.Stop(error);
    uint64_t endNs = startNs;
    for (auto& t : tallies_) endNs = std::max(endNs, t->lastNs.load());
    double seconds = static_cast<double>(endNs - startNs) / 1e9;

    // Each worker hands over its own latency list on its own thread.
    std::vector<uint64_t> all;
    uint64_t stray = 0;
    for (int w = 0; w < workers_.size(); ++w) {
      std::promise<std::vector<uint64_t>> handed;
      WorkerTally* tally = tallies_[w].get();
      asio::post(workers_.loop(w), [&handed, tally] {
        handed.set_value(std::move(tally->latencies));
        tally->latencies.clear();
      });
      std::vector<uint64_t> list = handed.get_future().get();
      all.insert(all.end(), list.begin(), list.end());
      stray += tally->stray.load();
    }
    auto& f = result_.figures;
    f["expected_lines"] = static_cast<double>(expected);
    f["delivered_lines"] = static_cast<double>(delivered);
    f["lost_lines"] = static_cast<double>(expected - std::min(expected, delivered));
    f["stray_lines"] = static_cast<double>(stray);
    f["seconds"] = seconds;
    if (seconds > 0) f["lines_per_s"] = static_cast<double>(delivered) / seconds;
    if (!all.empty()) {
      auto at = [&](double q) {
        size_t k = std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())));
        std::nth_element(all.begin(), all.begin() + k, all.end());
        return all[k] / 1000.0;
      };
      f["p50_us"] = at(0.50);
      f["p99_us"] = at(0.99);
      f["max_us"] = *std::max_element(all.begin(), all.end()) / 1000.0;
    }
    if (cpuBefore >= 0 && delivered > 0) {
      f["server_cpu_s"] = cpuAfter - cpuBefore;
      f["cpu_ns_per_line"] = (cpuAfter - cpuBefore) * 1e9 / static_cast<double>(delivered);
    }
    if (calls >= 0 && delivered > 0) {
      f["syscalls"] = static_cast<double>(calls);
      f["syscalls_per_line"] = static_cast<double>(calls) / static_cast<double>(delivered);
    } else if (!error.empty() && result_.error.empty()) {
      result_.error = error;
    }
  }

  // --- the scenarios --------------------------------------------------------
  void Fanout() {
    AddClients(o_.receivers + o_.senders);
    std::vector<int> senders;
    for (int i = 0; i < static_cast<int>(clients_.size()); ++i) {
      roomOf_[i] = RoomName(0);
      if (i < o_.receivers) {
        counts_[i] = true;
      } else {
        expect_[i] = o_.receivers;
        senders.push_back(i);
      }
    }
    if (!CreateRooms(1) || !SetUp(true)) return;
    Deliver(senders);
  }

  void SmallRooms() {
    AddClients(o_.rooms * o_.roomSize, o_.groupRooms ? o_.roomSize : 1);
    std::vector<int> senders;
    for (int i = 0; i < static_cast<int>(clients_.size()); ++i) {
      roomOf_[i] = RoomName(i / o_.roomSize);
      counts_[i] = true;
      expect_[i] = o_.roomSize - 1;
      senders.push_back(i);
    }
    if (!CreateRooms(o_.rooms) || !SetUp(true)) return;
    Deliver(senders);
  }

  // S senders on --port, each sending M private messages (window W) to a
  // receiver of its own on --peer-port: on a network, another chat node.
  void Private() {
    const int pairs = o_.senders;
    AddClients(2 * pairs);
    peerOf_.assign(clients_.size(), "");
    const asio::ip::tcp::endpoint peer(chat_.address(), o_.peerPort != 0 ? o_.peerPort : o_.port);
    std::vector<int> senders;
    for (int s = 0; s < pairs; ++s) {
      const int receiver = pairs + s;
      endpointOf_[receiver] = peer;
      counts_[receiver] = true;
      expect_[s] = 1;
      peerOf_[s] = NickOf(receiver);
      senders.push_back(s);
    }
    if (!SetUp(false)) return;
    // The senders' nodes learn where the receivers' nicknames are.
    std::this_thread::sleep_for(std::chrono::milliseconds(o_.settleMs));
    Deliver(senders);
  }

  void Connect() {
    AddClients(o_.clients);
    quitAfterRegistering_ = true;
    SyscallCount syscalls(o_.syscalls, o_.serverPids);
    std::string error;
    if (!syscalls.Start(error)) result_.error = error;
    double cpuBefore = ProcessesCpuSeconds(o_.serverPids);
    uint64_t startNs = NowNs();
    bool ok = SetUp(false);
    double cpuAfter = ProcessesCpuSeconds(o_.serverPids);
    long long calls = syscalls.Stop(error);
    if (!ok) return;
    double seconds = static_cast<double>(lastRegistrationNs_.load() - startNs) / 1e9;
    auto& f = result_.figures;
    f["registrations"] = registered_.load();
    f["seconds"] = seconds;
    if (seconds > 0) f["registrations_per_s"] = registered_.load() / seconds;
    if (cpuBefore >= 0) f["cpu_us_per_registration"] = (cpuAfter - cpuBefore) * 1e6 / o_.clients;
    if (calls >= 0) f["syscalls_per_registration"] = static_cast<double>(calls) / o_.clients;
  }

  void Idle() {
    AddClients(o_.clients);
    for (int i = 0; i < o_.clients; ++i) roomOf_[i] = RoomName(i % o_.rooms);
    if (!CreateRooms(o_.rooms)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long before = ProcessesRssKb(o_.serverPids);
    if (!SetUp(true)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(o_.settleMs));
    long after = ProcessesRssKb(o_.serverPids);
    auto& f = result_.figures;
    f["clients"] = o_.clients;
    if (before >= 0 && after >= 0) {
      f["rss_before_kb"] = before;
      f["rss_after_kb"] = after;
      f["rss_bytes_per_client"] = (after - before) * 1024.0 / o_.clients;
    }
  }

  // Scale: sets up every client, K at a time, until all are in their rooms,
  // the server refuses one (that ends the set-up; the ones under way finish),
  // or two thirds of the time limit pass. Returns the clients in rooms.
  int SetUpAsFarAsItGoes() {
    failuresAllowed_ = std::numeric_limits<int>::max();
    const int total = static_cast<int>(clients_.size());
    const auto limit = Clock::now() + std::chrono::seconds(o_.timeoutSeconds * 2 / 3);
    for (int k = 0; k < o_.concurrency && k < total; ++k) StartNext();
    auto settled = [&] { return setUpDone_.load() >= started_.load(); };
    while (setUpDone_.load() < total && !(stopStarting_.load() && settled())) {
      if (Clock::now() > limit) {
        stopStarting_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        if (firstError_.empty()) firstError_ = "set-up passed its time limit";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Those under way get ten seconds more to finish or fail.
    const auto grace = Clock::now() + std::chrono::seconds(10);
    while (!settled() && Clock::now() < grace) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    failuresAllowed_ = failures_.load();
    int inRooms = 0;
    for (auto& members : membersJoined_) inRooms += members.load();
    return inRooms;
  }

  // Waits until every worker has run what was posted to it before.
  void Barrier() {
    for (int w = 0; w < workers_.size(); ++w) {
      std::promise<void> done;
      asio::post(workers_.loop(w), [&done] { done.set_value(); });
      done.get_future().wait();
    }
  }

  // C clients in rooms of n, set up K at a time as far as the server goes;
  // then one member of each of S full rooms sends M messages to its room
  // (window W) while all the others idle. Every member must get each message
  // of its own room once and nothing else.
  void Scale() {
    AddClients(o_.clients);
    const int rooms = (o_.clients + o_.roomSize - 1) / o_.roomSize;
    membersJoined_ = std::vector<std::atomic<int>>(static_cast<size_t>(rooms));
    wasJoined_.assign(clients_.size(), 0);
    received_.assign(clients_.size(), 0);
    for (int i = 0; i < o_.clients; ++i) {
      roomIndex_.push_back(i / o_.roomSize);
      roomOf_[i] = RoomName(i / o_.roomSize);
      counts_[i] = true;
    }
    auto& f = result_.figures;
    long before = ProcessesRssKb(o_.serverPids);
    if (!CreateRooms(rooms)) return;
    uint64_t startNs = NowNs();
    int reached = SetUpAsFarAsItGoes();
    f["clients_reached"] = reached;
    f["registrations"] = registered_.load();
    double seconds = static_cast<double>(lastRegistrationNs_.load() - startNs) / 1e9;
    if (registered_.load() > 0 && seconds > 0) {
      f["registrations_per_s"] = registered_.load() / seconds;
      f["setup_s"] = seconds;
    }
    std::string stopped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!firstError_.empty()) stopped = "stopped at " + std::to_string(reached) + ": " + firstError_;
      firstError_.clear();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(o_.settleMs));
    long after = ProcessesRssKb(o_.serverPids);
    if (before >= 0 && after >= 0 && reached > 0) {
      f["rss_before_kb"] = before;
      f["rss_after_kb"] = after;
      f["rss_bytes_per_client"] = (after - before) * 1024.0 / reached;
    }

    std::vector<int> senders;
    std::vector<char> sending(static_cast<size_t>(rooms), 0);
    for (int r = 0; r < rooms && static_cast<int>(senders.size()) < o_.senders; ++r) {
      int first = r * o_.roomSize;
      int size = std::min(o_.roomSize, o_.clients - first);
      if (size < 2 || membersJoined_[r].load() != size) continue;
      senders.push_back(first);
      expect_[first] = size - 1;
      sending[r] = 1;
    }
    f["sending_rooms"] = static_cast<double>(senders.size());
    if (!senders.empty()) Deliver(senders);
    // Late or doubled lines arrive within a moment; then every count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Barrier();
    int wrongCounts = 0;
    for (int i = 0; i < o_.clients; ++i) {
      bool sendingRoom = sending[roomIndex_[i]] != 0;
      uint32_t want = sendingRoom && expect_[i] == 0 && wasJoined_[i]
                          ? static_cast<uint32_t>(o_.messages) : 0;
      if (received_[i] != want) ++wrongCounts;
    }
    f["receivers_wrong_count"] = wrongCounts;
    if (wrongCounts > 0 && stopped.empty()) {
      stopped = std::to_string(wrongCounts) + " clients got a wrong number of messages";
    }
    if (result_.error.empty()) result_.error = stopped;
  }

  const LoadOptions& o_;
  Workers workers_;
  std::vector<asio::ip::address> sources_;
  asio::ip::tcp::endpoint chat_;
  asio::ip::tcp::endpoint dir_;
  LinkSettings link_;
  Clock::time_point deadline_;
  std::vector<std::unique_ptr<IrcClient>> clients_;
  std::unique_ptr<RoomCreator> creator_;
  std::unique_ptr<IrcClient> dirClient_;
  std::vector<std::string> roomOf_;
  std::vector<asio::ip::tcp::endpoint> endpointOf_;  // where each client registers
  std::vector<std::string> peerOf_;  // private: the nickname each sender writes to
  std::vector<bool> counts_;
  std::vector<int> expect_;  // receivers per message of a sender; 0 for non-senders
  std::unique_ptr<SenderCounter[]> senders_;
  std::vector<std::unique_ptr<WorkerTally>> tallies_;
  std::atomic<int> next_{0};
  std::atomic<int> registered_{0};
  std::atomic<int> joined_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> failuresAllowed_{0};
  std::atomic<bool> stopStarting_{false};
  std::atomic<int> started_{0};
  // Scale only: per client its room, whether it joined and what it received;
  // per room the members in it.
  std::vector<int> roomIndex_;
  std::vector<char> wasJoined_;
  std::vector<uint32_t> received_;
  std::vector<std::atomic<int>> membersJoined_;
  std::atomic<int> setUpDone_{0};
  std::atomic<uint64_t> lastRegistrationNs_{0};
  bool quitAfterRegistering_ = false;
  std::mutex mutex_;
  std::string firstError_;
  ScenarioResult result_;
};

}  // namespace

ScenarioResult RunScenario(const LoadOptions& options) {
  Run run(options);
  return run.Execute();
}

}  // namespace bench
