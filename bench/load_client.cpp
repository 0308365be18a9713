// SPDX-License-Identifier: MIT
// The server child process and the protocol clients of the load tool.
#include "load_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Uses the monotonic clock, so differences between two readings are not moved by changes to the
// wall time; nanoseconds are truncated to whole milliseconds.
uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void sleep_ms(int ms) {
  // nanosleep writes the time still left back into `ts`, so a sleep cut short by a signal resumes
  // with only the remainder; for example, 1500 becomes {1 s, 500000000 ns}.
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Lifts the soft limit to the hard one so that the tool can hold many client sockets at once; the
// results of both calls go unchecked.
void raise_own_nofile() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

// Nearest rank with rounding: the index is q·(n−1) rounded half up. With 10 samples, q 0.9 gives
// 8.1 + 0.5, so index 8, the ninth smallest; q 1.0 gives the maximum. The samples are taken by
// value, so the caller's vector stays unsorted.
double percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  const size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(i, samples.size() - 1)];
}

server_process::server_process(const std::string& program, const std::vector<std::string>& roots, long nofile,
                               const std::vector<std::string>& extra) {
  // Port 0 lets the system choose a free port, which the server then reports in its banner; each
  // root becomes its own --root pair, and `extra` follows them.
  std::vector<std::string> args = {program, "serve", "--bind", "127.0.0.1", "--port", "0"};
  for (const auto& r : roots) {
    args.push_back("--root");
    args.push_back(r);
  }
  args.insert(args.end(), extra.begin(), extra.end());
  start(args, true, nofile);
}

server_process::server_process(const std::vector<std::string>& argv, bool banner, long nofile) {
  start(argv, banner, nofile);
}

void server_process::start(const std::vector<std::string>& args_in, bool banner, long nofile) {
  int in[2], out[2];
  // Both pipes are close-on-exec; dup2 clears that flag on descriptors 0 and 1 only, so every
  // other end disappears from the child at exec.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  // `argv` points into this local copy, which has to outlive execvp.
  std::vector<std::string> args = args_in;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid = fork();
  if (pid == 0) {
    // Should the tool itself be killed, its server goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    if (nofile > 0) {
      // Soft and hard limits are both set to `nofile`, so the server cannot raise its own limit
      // back.
      const rlimit lim{static_cast<rlim_t>(nofile), static_cast<rlim_t>(nofile)};
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    execvp(argv[0], argv.data());
    // _exit skips the atexit handlers and stdio buffers copied from the parent; 127 marks a
    // program that could not be run.
    _exit(127);
  }
  // With its own copies of the child's ends closed, the parent sees end of file on `out_fd` once
  // the child exits.
  close(in[0]);
  close(out[1]);
  in_fd = in[1];
  out_fd = out[0];
  // When fork fails, `pid` is negative and `port` stays 0; the pipe ends are still closed by the
  // destructor.
  if (pid < 0 || !banner) return;
  std::string line;
  // A first line without this prefix, or no line within 10 s, leaves `port` at 0.
  if (read_line(&line, 10000) && line.rfind("listening 127.0.0.1:", 0) == 0) {
    port = std::atoi(line.c_str() + std::strlen("listening 127.0.0.1:"));
  }
}

server_process::~server_process() {
  if (pid > 0) {
    kill(pid, SIGINT);
    int status;
    const uint64_t until = now_ms() + 5000;
    // Polls every 20 ms for up to 5 s, then kills the child and waits for it without a time-out,
    // so no zombie is left behind.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (now_ms() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      sleep_ms(20);
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
}

bool server_process::write_line(const std::string& line) {
  const std::string text = line + "\n";
  // A single write; a partial write counts as failure.
  return write(in_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool server_process::read_line(std::string* line, int timeout_ms) {
  const uint64_t until = now_ms() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    // Bytes after the newline stay in `pending`, so one read that brings several lines serves them
    // over several calls.
    const size_t lf = pending.find('\n');
    if (lf != std::string::npos) {
      *line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      return true;
    }
    const uint64_t now = now_ms();
    if (now >= until) return false;
    pollfd p{out_fd, POLLIN, 0};
    // A time-out or interrupted poll goes back round to the deadline check above.
    if (poll(&p, 1, static_cast<int>(until - now)) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out_fd, buf, sizeof buf);
    // 0 means the child closed its standard output, usually because it exited.
    if (n <= 0) return false;
    pending.append(buf, static_cast<size_t>(n));
  }
}

double process_cpu_seconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The last ')' is searched for because the command name may itself hold one; a vanished process
  // reads as empty text and gives 0.
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream rest(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // For example, 250 ticks at 100 ticks a second are 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<int> server_process::children() const {
  std::vector<int> kids;
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  // Whitespace-separated ids; a missing file gives an empty list.
  for (int k; f >> k;) kids.push_back(k);
  return kids;
}

double server_process::cpu_seconds(bool with_children) const {
  double s = process_cpu_seconds(pid);
  if (with_children)
    for (int k : children()) s += process_cpu_seconds(k);
  return s;
}

// Each status line reads "Name: value unit"; a line whose first word is not `key` plus a colon is
// skipped whole. Returns -1 when the key is absent or the process is gone.
static long status_of(int pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string name;
  long value;
  while (f >> name) {
    if (name == std::string(key) + ":" && f >> value) return value;
    std::getline(f, name);
  }
  return -1;
}

long server_process::status_field(const char* key, bool with_children) const {
  long v = status_of(pid, key);
  // A child that lacks the field adds 0; a missing field in the server itself returns -1 with no
  // sum.
  if (with_children && v >= 0)
    for (int k : children()) v += std::max(0L, status_of(k, key));
  return v;
}

client::~client() { close_now(); }

void client::close_now() {
  if (fd >= 0) close(fd);
  // Reset so that a second call, or the destructor, does not close the descriptor again.
  fd = -1;
}

bool client::connect_start(int port) {
  // Any earlier connection is closed first, so one record can connect again; the non-blocking
  // socket makes connect return EINPROGRESS instead of waiting.
  close_now();
  fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  const int one = 1;
  // Nagle's algorithm is turned off so that small requests leave at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 || errno == EINPROGRESS) return true;
  close_now();
  return false;
}

bool client::connect_to(int port, int timeout_ms) {
  if (!connect_start(port)) return false;
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  // Writable means the handshake has ended, and SO_ERROR tells success from refusal; a poll
  // time-out, such as against a full backlog, also closes the socket.
  if (poll(&p, 1, timeout_ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    close_now();
    return false;
  }
  return true;
}

// Small requests only: they always fit the socket's buffer at once.
static bool send_small(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL turns a peer's close into an EPIPE error instead of a signal; a partial send on
  // the non-blocking socket counts as failure.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Big-endian; for example, 3320 becomes the bytes 00 00 0C F8.
static std::string be32(uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  return std::string(b, 4);
}

bool client::send_code(int32_t code) { return fd >= 0 && send_small(fd, be32(static_cast<uint32_t>(code))); }

bool client::send_bytes(const std::string& bytes) { return fd >= 0 && send_small(fd, bytes); }

bool client::send_string(const std::string& text) {
  // Length prefix and text go out in one send.
  return fd >= 0 && send_small(fd, be32(static_cast<uint32_t>(text.size())) + text);
}

// Reads exactly `n` bytes by `until`.
static outcome recv_exact(int fd, char* buf, size_t n, uint64_t until) {
  size_t done = 0;
  while (done < n) {
    const uint64_t now = now_ms();
    if (now >= until) return outcome::silent;
    pollfd p{fd, POLLIN, 0};
    // A time-out or interrupted poll returns to the deadline check.
    if (poll(&p, 1, static_cast<int>(until - now)) <= 0) continue;
    const ssize_t r = recv(fd, buf + done, n - done, 0);
    // 0 means the peer closed; EAGAIN after a spurious wake-up and EINTR are retried.
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) return outcome::closed;
    if (r > 0) done += static_cast<size_t>(r);
  }
  return outcome::reply;
}

outcome client::recv_string(std::string* text, int timeout_ms) {
  if (fd < 0) return outcome::closed;
  // One deadline covers both the length and the body, so the time-out bounds the whole reply; a
  // length of 0 is a reply at once.
  const uint64_t until = now_ms() + static_cast<uint64_t>(timeout_ms);
  unsigned char len[4];
  const outcome head = recv_exact(fd, reinterpret_cast<char*>(len), 4, until);
  if (head != outcome::reply) return head;
  const size_t n = static_cast<size_t>(len[0]) << 24 | len[1] << 16 | len[2] << 8 | len[3];
  // The buffer is sized from the server's length before any of the body has arrived.
  text->assign(n, '\0');
  return recv_exact(fd, text->data(), n, until);
}

outcome client::recv_bytes(char* buf, size_t n, int timeout_ms) {
  if (fd < 0) return outcome::closed;
  return recv_exact(fd, buf, n, now_ms() + static_cast<uint64_t>(timeout_ms));
}
