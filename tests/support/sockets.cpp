// SPDX-License-Identifier: MIT
#include "support/sockets.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>
#include <csignal>
#endif

#if defined(_WIN32)
using sys_socket = SOCKET;
using opt_len = int;
// test_fd is intptr_t, wide enough to hold either a descriptor or a pointer-sized SOCKET.
static sys_socket sys(test_fd fd) { return static_cast<SOCKET>(fd); }
// Windows calls are not retried, so the send and receive loops below return after one call.
static bool interrupted() { return false; }
#else
using sys_socket = int;
using opt_len = socklen_t;
static sys_socket sys(test_fd fd) { return static_cast<int>(fd); }
// A signal that lands during the call makes it fail with EINTR; the caller then repeats it.
static bool interrupted() { return errno == EINTR; }
#endif

test_fd tcp_socket() {
#if defined(_WIN32)
  // Starts Winsock once per process; the function-local static makes that first call thread-safe.
  // A failed start is remembered, and every later call returns NO_FD.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return NO_FD;
  // With no-inherit here and SOCK_CLOEXEC below, the test's sockets stay out of the programs the
  // tests start.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? NO_FD : static_cast<test_fd>(s);
#else
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? NO_FD : fd;
#endif
}

void close_fd(test_fd fd) {
  // Skipping NO_FD lets a socket be closed again after it was closed and reset to NO_FD.
  if (fd == NO_FD) return;
#if defined(_WIN32)
  closesocket(sys(fd));
#else
  close(sys(fd));
#endif
}

static sockaddr_in loopback(int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Port 0 lets the system pick a free port at bind time.
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  return sa;
}

bool connect_loopback(test_fd fd, int port) {
  const sockaddr_in sa = loopback(port);
  // A blocking connect with no time limit.
  return connect(sys(fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

static bool set_blocking(test_fd fd, bool on) {
#if defined(_WIN32)
  // FIONBIO takes nonzero to mean non-blocking, the opposite of `on`.
  u_long nonblocking = on ? 0 : 1;
  return ioctlsocket(sys(fd), FIONBIO, &nonblocking) == 0;
#else
  // The current flags are read first so only O_NONBLOCK changes.
  const int flags = fcntl(sys(fd), F_GETFL);
  return flags >= 0 && fcntl(sys(fd), F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
#endif
}

bool connect_loopback_within(test_fd fd, int port, int timeout_ms) {
  // A non-blocking connect either succeeds at once, which can happen on loopback, or reports that
  // it is still in progress.
  if (!set_blocking(fd, false)) return false;
  const sockaddr_in sa = loopback(port);
  bool made = connect(sys(fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  if (!made) {
#if defined(_WIN32)
    WSAPOLLFD p{sys(fd), POLLWRNORM, 0};
    // The error code is read before WSAPoll runs, because the poll call could overwrite it; &&
    // keeps that order.
    const bool ready = WSAGetLastError() == WSAEWOULDBLOCK && WSAPoll(&p, 1, timeout_ms) == 1;
#else
    pollfd p{sys(fd), POLLOUT, 0};
    // EINTR from poll is not retried here; an interrupted wait counts as a failed connect.
    const bool ready = errno == EINPROGRESS && poll(&p, 1, timeout_ms) == 1;
#endif
    int err = -1;
    opt_len len = sizeof err;
    // A socket becomes writable when the connect fails as well as when it succeeds, so SO_ERROR
    // decides which it was.
    made = ready && getsockopt(sys(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
  }
  // Blocking mode is restored whether or not the connect succeeded; if it cannot be restored, the
  // result is false.
  return set_blocking(fd, true) && made;
}

int listen_loopback(test_fd fd) {
  sockaddr_in sa = loopback(0);
  opt_len len = sizeof sa;
  // After binding to port 0, getsockname reads back the port the system chose. The backlog of 1 is
  // enough for the test's single connection.
  if (bind(sys(fd), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || listen(sys(fd), 1) != 0 ||
      getsockname(sys(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return 0;
  return ntohs(sa.sin_port);
}

int local_port_of(test_fd fd) {
  sockaddr_in sa{};
  opt_len len = sizeof sa;
  if (getsockname(sys(fd), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

int wait_readable(test_fd fd, int timeout_ms) {
#if defined(_WIN32)
  WSAPOLLFD p{sys(fd), POLLRDNORM, 0};
  const int r = WSAPoll(&p, 1, timeout_ms);
#else
  pollfd p{sys(fd), POLLIN, 0};
  int r;
  do {
    // An interrupted poll starts again with the full timeout, so the whole wait can be longer than
    // timeout_ms.
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
#endif
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int64_t send_some(test_fd fd, const void* buf, size_t n) {
  for (;;) {
#if defined(_WIN32)
    const int r = send(sys(fd), static_cast<const char*>(buf), static_cast<int>(n), 0);
#else
    // MSG_NOSIGNAL turns a send to a closed peer into -1 with EPIPE instead of SIGPIPE.
    const ssize_t r = send(sys(fd), buf, n, MSG_NOSIGNAL);
#endif
    if (r < 0 && interrupted()) continue;
    // Any other result is the count of bytes sent, which can be fewer than n; send_raw loops until
    // all are out.
    return r < 0 ? -1 : r;
  }
}

int64_t recv_some(test_fd fd, void* buf, size_t n) {
  for (;;) {
#if defined(_WIN32)
    const int r = recv(sys(fd), static_cast<char*>(buf), static_cast<int>(n), 0);
#else
    const ssize_t r = recv(sys(fd), buf, n, 0);
#endif
    if (r < 0 && interrupted()) continue;
    // 0 is the peer's orderly end; -1 leaves the reason in errno or the WSA error for
    // last_error_was_reset.
    return r < 0 ? -1 : r;
  }
}

bool last_error_was_reset() {
#if defined(_WIN32)
  // This has to be called straight after the failed call, before anything else changes the error.
  return WSAGetLastError() == WSAECONNRESET;
#else
  return errno == ECONNRESET;
#endif
}

template <typename T>
static bool set_opt(test_fd fd, int level, int name, const T& value) {
  // sizeof value is passed as the option's length, so T must be the option's own type: int for
  // buffer sizes and TCP_NODELAY, linger for SO_LINGER.
  return setsockopt(sys(fd), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool shutdown_send(test_fd fd) {
#if defined(_WIN32)
  return shutdown(sys(fd), SD_SEND) == 0;
#else
  return shutdown(sys(fd), SHUT_WR) == 0;
#endif
}

bool set_linger_reset(test_fd fd) {
  // Linger on with a zero timeout: close discards unsent data and resets the connection.
  const linger hard{1, 0};
  return set_opt(fd, SOL_SOCKET, SO_LINGER, hard);
}

bool set_buffer_sizes(test_fd fd, int send_bytes, int receive_bytes) {
  bool ok = true;
  // &= runs both calls, so a failed send size does not skip the receive size.
  if (send_bytes > 0) ok &= set_opt(fd, SOL_SOCKET, SO_SNDBUF, send_bytes);
  if (receive_bytes > 0) ok &= set_opt(fd, SOL_SOCKET, SO_RCVBUF, receive_bytes);
  return ok;
}

// The literal 1 makes T an int, the size TCP_NODELAY expects.
bool set_nodelay_on(test_fd fd) { return set_opt(fd, IPPROTO_TCP, TCP_NODELAY, 1); }

int nodelay_of(test_fd fd) {
  int v = 0;
  opt_len len = sizeof v;
  if (getsockopt(sys(fd), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&v), &len) != 0) return -1;
  // Any nonzero value counts as on, so the result is always 1 or 0.
  return v != 0 ? 1 : 0;
}

#if defined(_WIN32)
sigpipe_default::sigpipe_default() {}
sigpipe_default::~sigpipe_default() {}
#else
sigpipe_default::sigpipe_default() {
  using action = struct sigaction;
  // old_ is a void* so the header needs no signal headers; the saved action lives on the heap
  // until the destructor.
  auto* old = new action{};
  action dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGPIPE, &dfl, old);
  old_ = old;
}

sigpipe_default::~sigpipe_default() {
  auto* old = static_cast<struct sigaction*>(old_);
  // Restores the action saved at construction, so nested scopes unwind in reverse order.
  sigaction(SIGPIPE, old, nullptr);
  delete old;
}
#endif

bool leave_stale_local_socket(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return false;
#else
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL; the zero-filled address provides it.
  if (path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // bind creates the socket file. After the close, the file remains with nothing listening on it.
  const bool made = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && listen(fd, 1) == 0;
  close(fd);  // the file stays; no one answers on it any more
  return made;
#endif
}
