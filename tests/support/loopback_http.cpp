/*
 * Writes an HTTP/1.1 request by hand, sends it over an IPv4 loopback socket and parses what comes
 * back. HttpExchange runs the whole path: connect, send, read up to the blank line, then read the
 * body. Body bytes that arrive in the same read as the head travel in body_start, so whoever reads
 * the body must begin with them. Timeouts bound each wait for data, not the whole exchange. A
 * failed connect or send throws, while a quiet or closed peer on the reading side shows only in
 * the results.
 */
#include "support/loopback_http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/sockets.h"

namespace test_support {
namespace {

net::Socket Sock(std::intptr_t fd) { return static_cast<net::Socket>(fd); }


// Largest response head we accept; real heads of the local service are a few hundred bytes.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// One read from the socket.
constexpr size_t kReadChunk = 64 * 1024;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is dropped only at the back. The result is a view into the caller's text and
  // must not outlive it.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Status line and header lines of head (without the blank line).
HttpHead ParseHead(std::string_view head) {
  // Status 0 marks failure, so each early return below hands back a head that callers treat as not
  // received.
  HttpHead result;
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  size_t space = status_line.find(' ');
  if (!status_line.starts_with("HTTP/") || space == std::string_view::npos) return result;
  // "HTTP/1.1 200 OK" has its first space at index 8, which makes the code "200". A code such as
  // "2x0" stops the number parser at the x and is refused.
  std::string_view code = status_line.substr(space + 1, 3);
  int status = 0;
  auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), status);
  if (ec != std::errc() || end != code.data() + code.size()) return result;
  // line_end is the break before the line about to be read. The last header has no break after it,
  // so npos ends the loop only after that line has been handled.
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos
                                                                                  : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = Lower(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    auto [it, inserted] = result.headers.emplace(name, value);
    // "A: 1" followed by "a: 2" ends as one entry "a" with the value "1, 2".
    if (!inserted) it->second += ", " + value;
  }
  result.status = status;
  return result;
}

}  // namespace

// The map keys were lower-cased by ParseHead, so the lookup must lower-case its name too.
std::string HttpHead::Header(std::string_view name) const {
  auto it = headers.find(Lower(name));
  return it == headers.end() ? std::string() : it->second;
}

LoopbackConnection::LoopbackConnection(int port) {
  net::Start();
  fd_ = static_cast<std::intptr_t>(socket(AF_INET, SOCK_STREAM, 0));
  if (Sock(fd_) == net::kNoSocket) throw std::runtime_error("socket: " + net::LastError());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(Sock(fd_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // The reason is read before the close, which could overwrite the last error. The close has to
    // happen here because a constructor that throws never runs its destructor.
    std::string reason = net::LastError();
    net::Close(Sock(fd_));
    fd_ = -1;
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
}

LoopbackConnection::~LoopbackConnection() {
  if (Sock(fd_) != net::kNoSocket) net::Close(Sock(fd_));
}

void LoopbackConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // A server that has closed must fail the call, not kill the test.
    const long sent = net::Send(Sock(fd_), bytes.data(), bytes.size());
    if (sent < 0 && net::Interrupted()) continue;
    if (sent <= 0) throw std::runtime_error("send: " + net::LastError());
    // One send may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

std::optional<std::string> LoopbackConnection::ReadSome(std::chrono::milliseconds timeout) {
  int ready;
  do {
    ready = net::Poll(Sock(fd_), static_cast<int>(timeout.count()));
  } while (ready < 0 && net::Interrupted());
  // Only a poll that ran out of time gives nullopt. A poll error other than an interruption goes
  // on to the receive, whose failure then reads as a closed connection.
  if (ready == 0) return std::nullopt;
  std::string data(kReadChunk, '\0');
  long got;
  do {
    got = net::Receive(Sock(fd_), data.data(), data.size());
  } while (got < 0 && net::Interrupted());
  // A reset connection reads as closed: either way no more bytes will come.
  data.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return data;
}

HttpHead LoopbackConnection::ReadHead(std::chrono::milliseconds timeout) {
  std::string received;
  while (received.size() < kMaxHeadBytes) {
    // The search covers everything received so far, so a blank line split between two reads is
    // still found.
    size_t end = received.find("\r\n\r\n");
    if (end != std::string::npos) {
      HttpHead head = ParseHead(std::string_view(received).substr(0, end));
      head.body_start = received.substr(end + 4);
      return head;
    }
    std::optional<std::string> more = ReadSome(timeout);
    if (!more || more->empty()) break;
    received += *more;
  }
  return {};
}

bool LoopbackConnection::ReadBody(std::string& body, std::optional<size_t> length,
                                  std::chrono::milliseconds idle) {
  // Bytes already in body count towards length: with 4 there and a length of 10, 6 more are
  // awaited. A read is not capped at length, so body can end up longer. False means either that
  // the length was reached or that the peer went quiet; the size of body tells which.
  while (!length || body.size() < *length) {
    std::optional<std::string> more = ReadSome(idle);
    if (!more) return false;
    if (more->empty()) return true;
    body += *more;
  }
  return false;
}

size_t LoopbackConnection::Discard(size_t count, std::chrono::milliseconds idle) {
  std::vector<char> buffer(kReadChunk);
  size_t total = 0;
  while (total < count) {
    const int ready = net::Poll(Sock(fd_), static_cast<int>(idle.count()));
    if (ready < 0 && net::Interrupted()) continue;
    if (ready <= 0) break;
    // The cap leaves bytes beyond count in the socket. For a count of 100000, a full first read of
    // 65536 leaves at most 34464 for the next one.
    const long got = net::Receive(Sock(fd_), buffer.data(), std::min(buffer.size(), count - total));
    if (got < 0 && net::Interrupted()) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

HttpResponse HttpExchange(int port, std::string_view method, std::string_view target,
                          std::string_view extra_headers) {
  LoopbackConnection connection(port);
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  request.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
  request.append("Connection: close\r\n").append(extra_headers).append("\r\n");
  connection.Send(request);

  HttpResponse response;
  response.head = connection.ReadHead();
  if (response.head.status == 0) return response;
  response.body = std::move(response.head.body_start);
  // A moved-from string has an unspecified value, so it is cleared to make it surely empty.
  response.head.body_start.clear();
  std::optional<size_t> length;
  std::string length_text = response.head.Header("Content-Length");
  size_t value = 0;
  // A missing or unreadable Content-Length leaves length unset, and the body is then read until
  // the server closes.
  if (!length_text.empty() &&
      std::from_chars(length_text.data(), length_text.data() + length_text.size(), value).ec ==
          std::errc()) {
    length = value;
  }
  // These responses have no body even when they state a Content-Length; a length of 0 makes
  // ReadBody return without waiting.
  if (method == "HEAD" || response.head.status == 204 || response.head.status == 304) length = 0;
  response.closed = connection.ReadBody(response.body, length);
  return response;
}

}  // namespace test_support
