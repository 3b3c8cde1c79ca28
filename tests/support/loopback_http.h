#pragma once
// Plain-socket HTTP on 127.0.0.1 for tests that must see exactly what a local
// server sends (status, headers, partial bodies, stalls), with no HTTP library.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// Longest wait of one exchange with a local server; a working one answers at once.
inline constexpr std::chrono::milliseconds kLoopbackTimeout{10000};

// The status line and headers of a response, plus body bytes that came with them.
struct HttpHead {
  int status = 0;                              // 0 when no complete head arrived
  std::map<std::string, std::string> headers;  // names lower-cased, repeats joined by ", "
  std::string body_start;                      // bytes after the blank line, read in the same go

  // Header value by case-insensitive name, empty when absent.
  std::string Header(std::string_view name) const;
};

// A TCP connection to 127.0.0.1:port, closed when destroyed.
class LoopbackConnection {
 public:
  // Throws std::runtime_error when nothing listens on the port.
  explicit LoopbackConnection(int port);
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Sends all bytes; throws std::runtime_error when the peer has gone.
  void Send(std::string_view bytes);

  // Bytes that arrive within timeout: nullopt when none came and the
  // connection is still open, an empty string when the peer has closed it.
  [[nodiscard]] std::optional<std::string> ReadSome(std::chrono::milliseconds timeout);

  // Reads up to the end of the response head; status 0 when the peer closed
  // or went quiet for timeout before the head was complete.
  [[nodiscard]] HttpHead ReadHead(std::chrono::milliseconds timeout = kLoopbackTimeout);

  // Appends to body until it holds length bytes (all when length is nullopt),
  // the peer closes, or nothing arrives for idle; true when the peer closed.
  bool ReadBody(std::string& body, std::optional<size_t> length,
                std::chrono::milliseconds idle = kLoopbackTimeout);

  // Reads and drops up to count bytes, for bodies too big to keep; returns how
  // many came before the peer closed or went quiet for idle.
  [[nodiscard]] size_t Discard(size_t count, std::chrono::milliseconds idle = kLoopbackTimeout);

 private:
  std::intptr_t fd_ = -1;  // the socket (its type differs by platform; -1 is none on both)
};

// One whole response read over its own connection.
struct HttpResponse {
  HttpHead head;
  std::string body;
  bool closed = false;  // the server closed before the Content-Length was reached, or to end a body without one

  int status() const { return head.status; }
};

// Sends "<method> <target> HTTP/1.1" with Host, Connection: close and
// extra_headers (each line ending in "\r\n"), then reads the response: the
// body up to its Content-Length, or to the end of the stream without one.
[[nodiscard]] HttpResponse HttpExchange(int port, std::string_view method, std::string_view target,
                                        std::string_view extra_headers = {});

}  // namespace test_support
