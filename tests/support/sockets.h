#pragma once
// The few socket calls the loopback helpers make, the same on Linux and Windows.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support::net {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kNoSignal = 0;  // Windows raises no signal on a closed peer

// Winsock must be started once per process before the first socket.
inline void Start() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline void Close(Socket s) { closesocket(s); }
inline int Poll(Socket s, int timeoutMs) {
  WSAPOLLFD waiting{s, POLLIN, 0};
  return WSAPoll(&waiting, 1, timeoutMs);
}
inline bool Interrupted() { return false; }
inline std::string LastError() { return "error " + std::to_string(WSAGetLastError()); }
// Blocking sends to a peer that reads nothing give up after ms.
inline void SetSendTimeout(Socket s, int ms) {
  const DWORD value = static_cast<DWORD>(ms);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kNoSignal = MSG_NOSIGNAL;  // a closed peer fails the call instead of killing the test

inline void Start() {}
inline void Close(Socket s) { ::close(s); }
inline int Poll(Socket s, int timeoutMs) {
  pollfd waiting{s, POLLIN, 0};
  return ::poll(&waiting, 1, timeoutMs);
}
inline bool Interrupted() { return errno == EINTR; }
inline std::string LastError();
inline void SetSendTimeout(Socket s, int ms) {
  timeval patience{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
}
#endif

inline long Send(Socket s, const char* data, std::size_t size) {
  return static_cast<long>(::send(s, data, static_cast<int>(size), kNoSignal));
}
inline long Receive(Socket s, char* data, std::size_t size) {
  return static_cast<long>(::recv(s, data, static_cast<int>(size), 0));
}

}  // namespace test_support::net

#ifndef _WIN32
#include <cstring>
inline std::string test_support::net::LastError() { return std::strerror(errno); }
#endif
