// SPDX-License-Identifier: MIT
// The platform layer on POSIX systems (Linux first): sockets, threads and time, the
// console and the program's arguments, in the order of plat.h. Every wrapper is one
// system service with the result convention of plat.h; interrupted calls are retried.
// Files and folders live in plat_posix_files.cpp, local control connections in
// plat_posix_local.cpp.
#if defined(_WIN32)
#error "plat_posix.cpp is the POSIX implementation; build plat_win32.cpp on Windows"
#endif

#include "plat/plat.h"
#include "plat/plat_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// ---- Sockets -----------------------------------------------------------------------

static int fd_of(plat_socket s) { return static_cast<int>(s); }

int plat_net_init() { return 0; }  // nothing to start here; sends use MSG_NOSIGNAL

void plat_sock_close(plat_socket s) {
  if (s == PLAT_NO_SOCKET) return;
  close(fd_of(s));
}

int plat_poll1(plat_socket s, int want, int timeout_ms) {
  if (s == PLAT_NO_SOCKET) return -1;
  struct pollfd p {};
  p.fd = fd_of(s);
  if (want & PLAT_POLL_READ) p.events |= POLLIN;
  if (want & PLAT_POLL_WRITE) p.events |= POLLOUT;
  // A signal must not shorten the wait into a false time-out nor stretch it: retry with
  // what remains of the time.
  const uint64_t deadline = plat_now_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  int r;
  for (;;) {
    r = poll(&p, 1, timeout_ms);
    if (r >= 0 || errno != EINTR) break;
    if (timeout_ms >= 0) {
      const uint64_t now = plat_now_ms();
      timeout_ms = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
  }
  if (r < 0) return -1;
  if (r == 0) return 0;
  int ready = 0;
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) ready |= PLAT_POLL_READ;
  if (p.revents & POLLOUT) ready |= PLAT_POLL_WRITE;
  return ready;
}

int plat_ipv4_parse(const char* text) {
  if (!text) return 0;
  struct in_addr a;
  return inet_pton(AF_INET, text, &a) == 1 ? 1 : 0;
}

int plat_tcp_listen(const char* ip, int port, int backlog, plat_socket* out) {
  *out = PLAT_NO_SOCKET;
  struct sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (!ip || inet_pton(AF_INET, ip, &sa.sin_addr) != 1) return -2;
  // Non-blocking: a connection that vanishes between the wait and the accept must not
  // hold the listener in accept().
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -2;
  }
  *out = static_cast<plat_socket>(fd);
  return 0;
}

int plat_sock_port(plat_socket s) {
  struct sockaddr_in sa {};
  socklen_t len = sizeof sa;
  if (getsockname(fd_of(s), reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) return -1;
  return ntohs(sa.sin_port);
}

int plat_accept_conn(plat_socket listener, plat_socket* out, plat_peer* peer) {
  *out = PLAT_NO_SOCKET;
  struct sockaddr_in sa {};
  socklen_t len = sizeof sa;
  int fd;
  do {
    len = sizeof sa;
    fd =
        accept4(fd_of(listener), reinterpret_cast<struct sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // These leave the connection in the queue, so the listening socket stays readable: a
    // caller that simply waited again would spin.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return PLAT_EXHAUSTED;
    return -1;
  }
  if (peer) {
    *peer = plat_peer{};
    if (len >= sizeof sa && sa.sin_family == AF_INET) {
      peer->ipv4 = ntohl(sa.sin_addr.s_addr);
      peer->port = ntohs(sa.sin_port);
    }
  }
  *out = static_cast<plat_socket>(fd);
  return 0;
}

struct plat_reserve {
  int fd = -1;
};

plat_reserve* plat_reserve_take() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* r = new (std::nothrow) plat_reserve{fd};
  if (!r) close(fd);
  return r;
}

void plat_reserve_release(plat_reserve* r) {
  if (!r) return;
  close(r->fd);
  delete r;
}

void plat_sock_shutdown(plat_socket s) {
  if (s != PLAT_NO_SOCKET) shutdown(fd_of(s), SHUT_RDWR);
}

int64_t plat_recv(plat_socket s, void* buf, size_t n) {
  for (;;) {
    const ssize_t r = recv(fd_of(s), buf, n, 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
  }
}

int64_t plat_send(plat_socket s, const void* buf, size_t n) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone must never end the process with SIGPIPE.
    const ssize_t r = send(fd_of(s), buf, n, MSG_NOSIGNAL);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
  }
}

// sendfile takes no MSG_NOSIGNAL: a peer that has gone raises SIGPIPE, whose default
// action ends the process. Threads started by this layer block it from their first
// instruction; on any other thread it is blocked around the call, and a SIGPIPE that the
// call raised is taken back before the thread's own mask returns.
static thread_local bool t_sigpipe_blocked = false;

static void block_sigpipe_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  t_sigpipe_blocked = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

static ssize_t sendfile_without_signal(int s, int fd, off_t* at, size_t n) {
  if (t_sigpipe_blocked) return sendfile(s, fd, at, n);
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  if (pthread_sigmask(SIG_BLOCK, &pipe_set, &old) != 0) return -1;
  const ssize_t r = sendfile(s, fd, at, n);
  const int err = errno;
  if (r < 0 && err == EPIPE && !was_pending) {
    const struct timespec none {};
    while (sigtimedwait(&pipe_set, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return r;
}

// The most one sendfile call is asked to send. The kernel moves a longer request through
// its 64 KiB splice pipe in rounds and marks every round but the last "more to come", so
// TCP holds back each round's tail until the call ends and the reader waits for it.
// Measured on loopback, 4 MiB replies: 2.2 GB/s in one call, 4.0 GB/s in 64 KiB calls.
static constexpr size_t SENDFILE_PIECE = 64 * 1024;

static bool make_view(plat_file* file) {
  if (file->view_tried) return file->view != nullptr;
  file->view_tried = true;
  struct stat st;
  if (fstat(file->fd, &st) != 0 || st.st_size <= 0) return false;
  // Only the address space is taken; pages come in as a send touches them.
  void* v = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, file->fd, 0);
  if (v == MAP_FAILED) return false;
  file->view = static_cast<char*>(v);
  file->view_len = static_cast<size_t>(st.st_size);
  return true;
}

// The most of a view that sends keep mapped before it is let go. Letting go after every
// send cost four long readers on two cores an eighth of their throughput: each call makes
// the other core drop its cached translations of this process's addresses, and a
// connection whose unsent bytes are bounded sends in many short calls.
static constexpr size_t KEEP_MAPPED = 1 << 20;

static size_t page_size() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

static size_t round_up(size_t v, size_t unit) { return (v + unit - 1) / unit * unit; }

// The system maps a file's pages in blocks (a large folio of the page cache, up to 2 MiB)
// around the one a send touched, so pages the sends never touched count as resident too.
static constexpr size_t MAPPED_BLOCK = 2 << 20;

void plat_release_sent(plat_file* file) {
  if (!file || file->kept_to <= file->kept_from) return;
  // The pages leave this process's resident set; they stay in the page cache. The view is
  // this handle's alone, so letting go of whole blocks takes nothing from another send.
  const size_t from = file->kept_from / MAPPED_BLOCK * MAPPED_BLOCK;
  const size_t to = std::min(round_up(file->kept_to, MAPPED_BLOCK), round_up(file->view_len, page_size()));
  (void)madvise(file->view + from, to - from, MADV_DONTNEED);
  file->kept_from = file->kept_to = 0;
}

// Notes that the bytes [offset, offset + n) of the view were sent: a reply's sends follow
// one another, so their pages make one range, let go once it reaches KEEP_MAPPED.
static void keep_sent(plat_file* file, uint64_t offset, size_t n) {
  const size_t page = page_size();
  const size_t from = static_cast<size_t>(offset) / page * page;
  const size_t to = std::min(round_up(static_cast<size_t>(offset) + n, page), round_up(file->view_len, page));
  if (file->kept_to > file->kept_from && (from < file->kept_from || from > file->kept_to))
    plat_release_sent(file);
  if (file->kept_to <= file->kept_from) file->kept_from = from;
  file->kept_to = std::max(file->kept_to, to);
  if (file->kept_to - file->kept_from >= KEEP_MAPPED) plat_release_sent(file);
}

// One send from the view: bytes sent, -2 when the socket would block, -1 on a failure of
// the socket, and 0 when the view cannot serve the offset (the caller then sends zero_copy).
static int64_t send_from_view(plat_socket s, plat_file* file, uint64_t offset, size_t n) {
  if (!make_view(file) || offset >= file->view_len) return 0;
  const size_t len = static_cast<size_t>(std::min<uint64_t>(n, file->view_len - offset));
  ssize_t r;
  do {
    r = send(fd_of(s), file->view + offset, len, MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  const int err = errno;
  if (r > 0) {
    keep_sent(file, offset, static_cast<size_t>(r));
    return r;
  }
  if (r == 0) return 0;
  if (err == EAGAIN || err == EWOULDBLOCK) return -2;
  // EFAULT: the file has shrunk below the view; what is left of it goes zero_copy.
  return err == EFAULT ? 0 : -1;
}

int64_t plat_send_file(plat_socket s, plat_file* file, uint64_t offset, size_t n, int, plat_send_way way) {
  if (!file || file->fd < 0 || offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  if (way == plat_send_way::copy_once && n > 0) {
    const int64_t r = send_from_view(s, file, offset, n);
    if (r != 0) return r;
  }
  off_t at = static_cast<off_t>(offset);
  size_t sent = 0;
  while (sent < n) {
    // The pages go from the page cache to the socket with no copy in between.
    const size_t piece = std::min(n - sent, SENDFILE_PIECE);
    const ssize_t r = sendfile_without_signal(fd_of(s), file->fd, &at, piece);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      if (static_cast<size_t>(r) < piece) break;  // the socket is full, or the file ends
      continue;
    }
    if (r == 0) break;
    if (errno == EINTR) continue;
    if (sent > 0) break;  // report what went; the next call meets the condition again
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    // An offset beyond what the file system allows at all is refused, yet it lies past
    // the end of the file like any other.
    struct stat st;
    if ((errno == EOVERFLOW || errno == EINVAL) && fstat(file->fd, &st) == 0 && at >= st.st_size) return 0;
    return -1;
  }
  return static_cast<int64_t>(sent);
}

int plat_set_nodelay(plat_socket s) {
  const int one = 1;
  return setsockopt(fd_of(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int plat_sock_bound_unsent(plat_socket s, int bytes) {
  // Only the part not yet sent: what is on its way stays free to grow with the
  // connection's pace, while a peer that stops reading holds at most this much more.
  return setsockopt(fd_of(s), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0 ? 0 : -1;
}

int64_t plat_sock_unsent(plat_socket s) {
  // A connection that was reset keeps its count of bytes never acknowledged, but the
  // system has dropped them and will send nothing more.
  struct tcp_info info {};
  socklen_t len = sizeof info;
  if (getsockopt(fd_of(s), IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
  if (info.tcpi_state == TCP_CLOSE) return 0;
  // Not yet acknowledged: what the system still holds in memory for this socket (and,
  // once the sending side has ended, one more for the end itself until it is taken).
  int n = 0;
  return ioctl(fd_of(s), SIOCOUTQ, &n) == 0 ? n : -1;
}

void plat_sock_end_send(plat_socket s) {
  if (s != PLAT_NO_SOCKET) shutdown(fd_of(s), SHUT_WR);
}

void plat_sock_abort(plat_socket s) {
  if (s == PLAT_NO_SOCKET) return;
  // A zero linger time makes close discard the queue and reset the connection, instead
  // of leaving it to an orphan that keeps the queue until the peer takes it.
  const struct linger now {
    1, 0
  };
  (void)setsockopt(fd_of(s), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd_of(s));
}

// ---- Threads and time --------------------------------------------------------------

struct plat_thread_rec {
  pthread_t id{};
};

namespace {
struct start_rec {
  int (*fn)(void*);
  void* arg;
};
}  // namespace

static void* tramp(void* p) {
  block_sigpipe_in_this_thread();
  const start_rec rec = *static_cast<start_rec*>(p);
  delete static_cast<start_rec*>(p);
  (void)rec.fn(rec.arg);
  return nullptr;
}

int plat_thread_start(plat_thread* out, int (*fn)(void*), void* arg) {
  auto* rec = new (std::nothrow) start_rec{fn, arg};
  auto* h = new (std::nothrow) plat_thread_rec;
  pthread_attr_t attr;
  bool attr_ok = false;
  if (rec && h && pthread_attr_init(&attr) == 0) {
    attr_ok = true;
    (void)pthread_attr_setstacksize(&attr, 1024 * 1024);
    if (pthread_create(&h->id, &attr, tramp, rec) == 0) {
      pthread_attr_destroy(&attr);
      *out = h;
      return 0;
    }
  }
  if (attr_ok) pthread_attr_destroy(&attr);
  delete rec;
  delete h;
  return -1;
}

void plat_thread_join(plat_thread h) {
  if (!h) return;
  pthread_join(h->id, nullptr);
  delete h;
}

void plat_thread_detach(plat_thread h) {
  if (!h) return;
  pthread_detach(h->id);
  delete h;
}

uint64_t plat_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void plat_sleep_ms(int ms) {
  if (ms <= 0) return;
  struct timespec ts {
    ms / 1000, static_cast<long>(ms % 1000) * 1000000L
  };
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- Console -----------------------------------------------------------------------

int plat_stdin_read(char* buf, int cap, int timeout_ms) {
  struct pollfd p {};
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  // A signal ends the wait early (EINTR): the caller then sees its flag at once.
  const int r = poll(&p, 1, timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & POLLNVAL) return -1;
  const ssize_t n = read(STDIN_FILENO, buf, static_cast<size_t>(cap));
  if (n < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
  return n == 0 ? -1 : static_cast<int>(n);
}

void plat_on_interrupt(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a waiting call returns and the flag is seen
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void plat_on_reopen(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // as above: the console's wait returns and sees the request
  sigaction(SIGHUP, &sa, nullptr);
}

// ---- The program's arguments -------------------------------------------------------

// Arguments arrive as the bytes they were given; names here are such bytes too.
void plat_main_args(int*, char***) {}
