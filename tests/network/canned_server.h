#pragma once
// A one-purpose server on 127.0.0.1 for replies the photo service cannot give:
// every connection gets the same bytes after its request head, then is closed;
// or, when endless, the bytes and then filler for as long as the client reads.
// With a midway action, the first midwayAt bytes go out, the action runs, then
// the rest: what the action changes is certain to come before the client has
// the byte at midwayAt.

#include "support/sockets.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace test_net {

namespace net = test_support::net;

class CannedServer {
 public:
  explicit CannedServer(std::string reply, bool endless = false, std::size_t midwayAt = 0,
                        std::function<void()> midway = {})
      : reply_(std::move(reply)), endless_(endless), midwayAt_(midwayAt), midway_(std::move(midway)) {
    net::Start();
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    net::Close(listener_);
  }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Serve() {
    while (!stop_) {
      if (net::Poll(listener_, 50) <= 0) continue;
      const net::Socket client = ::accept(listener_, nullptr, nullptr);
      if (client == net::kNoSocket) continue;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        if (net::Poll(client, 2000) <= 0) break;
        const long n = net::Receive(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      std::size_t sent = 0;
      if (midway_ && midwayAt_ <= reply_.size()) {
        sent = SendAll(client, reply_.data(), midwayAt_) ? midwayAt_ : reply_.size();
        midway_();
      }
      if (sent < reply_.size()) SendAll(client, reply_.data() + sent, reply_.size() - sent);
      if (endless_) {
        // A client that stops reading without closing ends the filler within seconds.
        net::SetSendTimeout(client, 2000);
        const std::string filler(256 * 1024, 'e');
        while (!stop_ && net::Send(client, filler.data(), filler.size()) > 0) {
        }
      }
      net::Close(client);
    }
  }

  static bool SendAll(net::Socket client, const char* data, std::size_t size) {
    while (size > 0) {
      const long n = net::Send(client, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string reply_;
  bool endless_ = false;
  std::size_t midwayAt_ = 0;
  std::function<void()> midway_;
  net::Socket listener_ = net::kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace test_net
