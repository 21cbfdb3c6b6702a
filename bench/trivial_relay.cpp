// A trivial relay for measuring the load generator itself: it answers
// registration and JOIN with the two lines the generator waits for, and
// copies every PRIVMSG to the other members of the room. No state beyond
// nickname and rooms, no trace, one thread, one epoll loop; output of a pass
// leaves with one write per connection at its end. Not a chat server.
//
//   trivial_relay PORT     listens on 127.0.0.1:PORT until killed

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Client {
  std::string nick = "*";
  std::string input;
  std::string output;
  std::set<std::string> rooms;
  bool dirty = false;
};

std::vector<Client*> clients(65536, nullptr);
std::map<std::string, std::set<int>> rooms;
std::vector<int> dirty;

void Queue(int fd, std::string_view text) {
  Client* c = clients[fd];
  c->output.append(text);
  if (!c->dirty) {
    c->dirty = true;
    dirty.push_back(fd);
  }
}

void Drop(int fd) {
  for (const std::string& room : clients[fd]->rooms) rooms[room].erase(fd);
  delete clients[fd];
  clients[fd] = nullptr;
  ::close(fd);
}

void HandleLine(int fd, std::string_view line) {
  Client& c = *clients[fd];
  size_t space = line.find(' ');
  std::string_view command = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  if (command == "NICK") {
    c.nick = std::string(rest);
  } else if (command == "USER") {
    Queue(fd, ":relay 001 " + c.nick + " :relay\r\n");
  } else if (command == "JOIN") {
    std::string room(rest);
    rooms[room].insert(fd);
    c.rooms.insert(room);
    Queue(fd, ":relay 366 " + c.nick + " " + room + " :End of /NAMES list.\r\n");
  } else if (command == "PRIVMSG") {
    std::string_view room = rest.substr(0, rest.find(' '));
    auto members = rooms.find(std::string(room));
    if (members == rooms.end()) return;
    std::string out = ":" + c.nick + " " + std::string(line) + "\r\n";
    for (int member : members->second) {
      if (member != fd) Queue(member, out);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trivial_relay PORT\n");
    return 2;
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4096) != 0) {
    std::perror("trivial_relay");
    return 1;
  }
  int poller = ::epoll_create1(0);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  std::vector<epoll_event> ready(1024);
  std::vector<char> buffer(65536);
  while (true) {
    int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < n; ++i) {
      int fd = ready[i].data.fd;
      if (fd == listener) {
        int accepted;
        while ((accepted = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
          ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          clients[accepted] = new Client;
          epoll_event e{};
          e.events = EPOLLIN;
          e.data.fd = accepted;
          ::epoll_ctl(poller, EPOLL_CTL_ADD, accepted, &e);
        }
        continue;
      }
      if (!clients[fd]) continue;
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got <= 0) {
        if (got < 0 && errno == EAGAIN) continue;
        Drop(fd);
        continue;
      }
      Client& c = *clients[fd];
      c.input.append(buffer.data(), static_cast<size_t>(got));
      size_t start = 0, lf;
      while ((lf = c.input.find('\n', start)) != std::string::npos) {
        size_t end = lf > start && c.input[lf - 1] == '\r' ? lf - 1 : lf;
        HandleLine(fd, std::string_view(c.input).substr(start, end - start));
        start = lf + 1;
      }
      c.input.erase(0, start);
    }
    // The end of the pass: one write per connection with output.
    for (int fd : dirty) {
      Client* c = clients[fd];
      if (!c) continue;
      c->dirty = false;
      ssize_t sent = ::send(fd, c->output.data(), c->output.size(), MSG_NOSIGNAL);
      if (sent > 0) c->output.erase(0, static_cast<size_t>(sent));
      if (!c->output.empty()) {  // what the kernel did not take goes in the next pass
        c->dirty = true;
      }
    }
    std::vector<int> still;
    for (int fd : dirty) {
      if (clients[fd] && clients[fd]->dirty) still.push_back(fd);
    }
    dirty.swap(still);
  }
}
