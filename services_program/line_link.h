#pragma once

// One TCP link to the server on the loopback address, framed in lines at LF.
// Each message is written whole in one write; input and output are bounded.

#include "core/asio.h"
#include <deque>
#include <functional>
#include <string>

namespace services {

class LineLink {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using Handler = std::function<void()>;

  explicit LineLink(asio::io_context& io);

  // Connects to 127.0.0.1:port; `connected` runs on success, `failed` on a
  // refused or failed connection. Lines arrive at `onLine` (without CR LF);
  // `onClosed` runs once when an open link ends.
  void Connect(uint16_t port, Handler connected, Handler failed);
  void OnLine(LineHandler handler) { onLine_ = std::move(handler); }
  void OnClosed(Handler handler) { onClosed_ = std::move(handler); }

  // Queues `message` (which carries its own CR LF) when the link is open.
  void Send(std::string message);
  // Closes without calling onClosed; queued output is dropped.
  void Close();
  bool IsOpen() const { return open_; }

 private:
  void Read();
  void TakeLines();
  void Write();
  void Fail();

  asio::ip::tcp::socket socket_;
  bool open_ = false;
  unsigned generation_ = 0;  // handlers of an earlier connection do nothing
  std::string input_;
  bool discarding_ = false;  // inside an over-long line, up to its LF
  char chunk_[4096];
  std::deque<std::string> output_;
  size_t outputBytes_ = 0;
  LineHandler onLine_;
  Handler onClosed_;
};

}  // namespace services
