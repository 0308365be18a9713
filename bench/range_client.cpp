// SPDX-License-Identifier: MIT
// The benchmark client: the three ways of asking for a block, and the runs of many
// connections with their latencies, paced or back to back.
#include "range_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "pattern.h"

// CLOCK_MONOTONIC is not moved by changes to the wall clock. Seconds and nanoseconds become one
// count, so 2 s and 500 ns give 2000000500.
uint64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

double own_cpu_seconds() {
  rusage ru{};
  // Adds user and system time over all threads. For example, user {1 s, 250000 us} and system {0
  // s, 500000 us} give 1 + 750000/1e6 = 1.75.
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

uint64_t be_get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  // Most significant byte first: 00 00 01 00 read as 4 bytes gives 256.
  for (int i = 0; i < bytes; i++) v = v << 8 | p[i];
  return v;
}

void be_put(uint8_t* p, uint64_t v, int bytes) {
  // Writes the low `bytes` bytes of v, most significant first, so 256 in 4 bytes becomes 00 00 01
  // 00. Any higher bytes of v are dropped.
  for (int i = 0; i < bytes; i++) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

bool send_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which would end the process.
    const ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    // A zero-length send or any other error ends the loop as a failure, and that includes the
    // SO_SNDTIMEO time-out.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int recv_all(int fd, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    // MSG_WAITALL asks for the whole rest, but a signal or the receive time-out can still return
    // fewer bytes. The loop then carries on from where it stopped.
    const ssize_t r = recv(fd, p, n, MSG_WAITALL);
    // Zero means the peer closed before all n bytes came, which is reported apart from errors as
    // -2.
    if (r == 0) return -2;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 0;
}

static std::string recv_failure(const char* what, int r) {
  // errno is read here, so this must be called right after the failing receive, before another
  // call can change it.
  return std::string(what) + (r == -2 ? ": closed by the server" : ": " + std::string(std::strerror(errno)));
}

range_conn::~range_conn() {
  if (fd >= 0) close(fd);
}

bool range_conn::fail(const std::string& why) {
  error = why;
  return false;
}

bool range_conn::open(const target& t, int timeout_s) {
  t_ = t;
  // open can be called again after a failed try; the old descriptor is closed first so that
  // retries do not pile up sockets.
  if (fd >= 0) close(fd);  // an earlier try that failed
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket: " + std::string(std::strerror(errno)));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(t.port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both time-outs are set before any request, so every later send and receive waits at most
  // timeout_s seconds.
  const timeval tv{timeout_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return fail("connect to port " + std::to_string(t.port) + ": " + std::strerror(errno));
  const int one = 1;
  // TCP_NODELAY sends each small request at once instead of holding it back to merge with later
  // data, which would add delay to every round.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  switch (t.kind) {
    case target_kind::raw: {
      // A count of 0 asks the memory server for its size.
      uint8_t req[12] = {};
      uint8_t size[8];
      if (!send_all(fd, req, sizeof req)) return fail("raw: send failed");
      const int r = recv_all(fd, size, sizeof size);
      if (r != 0) return fail(recv_failure("raw size", r));
      file_size = be_get(size, 8);
      // This yields true, or records the error and yields false.
      return file_size > 0 || fail("raw: size 0");
    }
    case target_kind::http: {
      uint8_t first[8];
      // The first 8 bytes come from a Range request whose Content-Range total fills file_size.
      // Those bytes must match the pattern at offset 0.
      if (!http_read(0, sizeof first, first, &file_size)) return false;
      return pattern_check(first, 0, sizeof first, true, 0) == 0 || fail("http: the file is not the pattern");
    }
    case target_kind::proto: return proto_setup();
  }
  return false;
}

bool range_conn::proto_setup() {
  uint8_t code[4];
  be_put(code, 3320, 4);  // HandShake
  if (!send_all(fd, code, 4)) return fail("HandShake: send failed");
  uint8_t len[4];
  int r = recv_all(fd, len, 4);
  if (r != 0) return fail(recv_failure("HandShake", r));
  // The reply is a 4-byte big-endian length, then that many bytes, which must begin a JSON object.
  std::string text(be_get(len, 4), '\0');
  if (text.size() > 65536) return fail("HandShake: reply too long");
  r = recv_all(fd, text.data(), text.size());
  if (r != 0 || text.empty() || text[0] != '{') return fail("HandShake: no JSON reply");
  std::string arg = "{\"FullName\":\"";
  // The name goes inside a JSON string, so quotes and backslashes are escaped: a"b becomes a\"b.
  for (char c : t_.name) {
    if (c == '"' || c == '\\') arg += '\\';
    arg += c;
  }
  arg += "\"}";
  // OpenFile and Size go out in one send: an 8-byte head (code 4, then the argument's length), the
  // argument, then code 1. Only 8 bytes are read back, taken as the file size.
  std::string msg(8, '\0');
  be_put(reinterpret_cast<uint8_t*>(msg.data()), 4, 4);  // OpenFile
  be_put(reinterpret_cast<uint8_t*>(msg.data()) + 4, arg.size(), 4);
  msg += arg;
  be_put(code, 1, 4);  // Size
  msg.append(reinterpret_cast<const char*>(code), 4);
  if (!send_all(fd, msg.data(), msg.size())) return fail("OpenFile: send failed");
  uint8_t size[8];
  r = recv_all(fd, size, 8);
  if (r != 0) return fail(recv_failure("Size", r));
  file_size = be_get(size, 8);
  return file_size > 0 || fail("Size is 0: " + t_.name + " did not open");
}

// Finds a header's value in a reply head (lines ending in CR LF); empty when absent.
static std::string_view header(std::string_view head, std::string_view name) {
  // Starts after the first CR LF so the status line is never taken for a header. A line matches
  // when the name, compared without case, is followed directly by ':'; for example
  // "content-length: 8" gives "8".
  for (size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return v;
    }
    at = end;
  }
  return {};
}

// The Range is inclusive: offset 65536 and n 65536 ask for bytes=65536-131071.
bool range_conn::http_read(uint64_t offset, uint32_t n, uint8_t* out, uint64_t* total) {
  const std::string req = "GET " + t_.name +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(offset) + "-" +
                          std::to_string(offset + n - 1) + "\r\n\r\n";
  if (!send_all(fd, req.data(), req.size())) return fail("http: send failed");
  // The head, and whatever part of the body came with it.
  head_.clear();
  size_t end;
  char chunk[16384];
  // Reads chunks until the blank line. The last chunk may also hold the start of the body, which
  // is copied out below.
  while ((end = head_.find("\r\n\r\n")) == std::string::npos) {
    if (head_.size() > 65536) return fail("http: head too long");
    const ssize_t r = recv(fd, chunk, sizeof chunk, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return fail(recv_failure("http head", r == 0 ? -2 : -1));
    head_.append(chunk, static_cast<size_t>(r));
  }
  // The view keeps the last header's CR LF but not the blank line, so header() finds an end for
  // every line.
  const std::string_view head(head_.data(), end + 2);
  if (head.substr(0, 12) != "HTTP/1.1 206")
    return fail("http: " + std::string(head.substr(0, head.find('\r'))));
  // For offset 0 and n 8 this is "bytes 0-7/". The text after the slash is the file's total size.
  const std::string want = "bytes " + std::to_string(offset) + "-" + std::to_string(offset + n - 1) + "/";
  const std::string_view range = header(head, "Content-Range");
  if (range.substr(0, want.size()) != want) return fail("http: Content-Range " + std::string(range));
  if (header(head, "Content-Length") != std::to_string(n)) return fail("http: wrong Content-Length");
  if (total) *total = std::strtoull(std::string(range.substr(want.size())).c_str(), nullptr, 10);
  // Body bytes that came with the head go first, and the rest is read straight into out. More than
  // n would not fit.
  const size_t have = head_.size() - (end + 4);
  if (have > n) return fail("http: more bytes than asked for");
  std::memcpy(out, head_.data() + end + 4, have);
  const int r = recv_all(fd, out + have, n - have);
  return r == 0 || fail(recv_failure("http body", r));
}

bool range_conn::read_block(uint64_t offset, uint32_t n, uint8_t* out) {
  switch (t_.kind) {
    case target_kind::http: return http_read(offset, n, out, nullptr);
    case target_kind::raw:
    case target_kind::proto: {
      // raw sends a 4-byte count then an 8-byte offset, 12 bytes in all. proto puts code 10 before
      // them, 16 bytes in all. In both cases the reply is exactly n bytes with nothing before
      // them.
      uint8_t req[16];
      size_t len = 12;
      if (t_.kind == target_kind::raw) {
        be_put(req, n, 4);
        be_put(req + 4, offset, 8);
      } else {
        be_put(req, 10, 4);  // SeekRead: count, then offset
        be_put(req + 4, n, 4);
        be_put(req + 8, offset, 8);
        len = 16;
      }
      if (!send_all(fd, req, len)) return fail("request: send failed");
      const int r = recv_all(fd, out, n);
      return r == 0 || fail(recv_failure("reply", r));
    }
  }
  return false;
}

void range_conn::finish() {
  if (fd < 0) return;
  if (t_.kind == target_kind::proto) {
    const uint8_t end[4] = {0, 0, 0, 0};
    // The server closes after End; wait for that (bounded by the receive time-out) so
    // that every session has ended before the next run starts.
    if (send_all(fd, end, 4)) {
      char byte;
      while (recv(fd, &byte, 1, 0) > 0) {
      }
    }
  }
  // Setting fd to -1 keeps the destructor and a second finish from closing it again.
  close(fd);
  fd = -1;
}

double run_result::latency_us(double q) const {
  if (lat_us.empty()) return 0;
  // Nearest rank in the sorted list. With 5 latencies, q 0.5 picks index 2, and q 0.99 rounds 3.96
  // to index 4; the min keeps q above 1 at the last.
  const size_t i = static_cast<size_t>(q * static_cast<double>(lat_us.size() - 1) + 0.5);
  return lat_us[std::min(i, lat_us.size() - 1)];
}

namespace {
struct aligned_free {
  // Frees with the same 4096 alignment the buffer was allocated with.
  void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{4096}); }
};

// One per connection. Only its own thread writes it until join; afterwards run_clients reads it.
struct worker {
  int id = 0;
  range_conn conn;
  std::unique_ptr<uint8_t, aligned_free> buf;
  std::vector<double> lat_us;
  uint64_t bytes = 0, late = 0;
  uint64_t start_ns = 0, end_ns = 0;
  // Must not be zero, since a zero state stays zero; run_clients sets the low bit.
  uint64_t rng = 1;
  bool ready = false, failed = false;
  std::string error;
};

// Three shift-and-xor steps advance the state, and the result is the state times a fixed constant.
uint64_t next_random(uint64_t* s) {
  uint64_t x = *s;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  *s = x;
  return x * 0x2545F4914F6CDD1Dull;
}

void sleep_until_ns(uint64_t when) {
  const timespec ts{static_cast<time_t>(when / 1000000000u), static_cast<long>(when % 1000000000u)};
  // An absolute deadline means a retry after a signal still wakes at the same instant.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// One connection's rounds: asks, checks, and counts until the phase ends.
void work(worker* w, const run_config& cfg, uint64_t blocks, uint64_t first, std::barrier<>* start) {
  // i runs on from warm-up into the measured phase, so sequential offsets and the check's seed
  // continue without restarting.
  uint64_t i = 0;
  const auto offset_of = [&](uint64_t round) {
    // Sequential case: with 100 blocks and first 25, rounds read blocks 25, 26, … 99, then wrap to
    // 0.
    const uint64_t b = cfg.random ? next_random(&w->rng) % blocks : (first + round) % blocks;
    return b * cfg.block;
  };
  const auto one_round = [&](uint64_t round, uint64_t off) {
    if (!w->conn.read_block(off, cfg.block, w->buf.get())) return false;
    if (pattern_check(w->buf.get(), off, cfg.block, cfg.full_check, round * 131 + w->id) != 0) {
      // Wrong bytes are recorded on the connection, so they are reported like a network failure.
      w->conn.error = "WRONG BYTES in the block at " + std::to_string(off);
      return false;
    }
    return true;
  };
  // Warm-up stops at the first failed round. A connection that never opened arrives with ready
  // false and skips it.
  for (; w->ready && i < static_cast<uint64_t>(cfg.warmup); i++) w->ready = one_round(i, offset_of(i));
  if (!w->ready) w->failed = true;
  // Every thread must arrive here, failed or not, or the barrier would never release run_clients.
  start->arrive_and_wait();
  // Both are set so that a failed worker still has a start and an end in the span.
  w->start_ns = w->end_ns = mono_ns();
  if (w->failed) return;
  const uint64_t deadline = w->start_ns + static_cast<uint64_t>(cfg.secs * 1e9);
  // The time a player at `pace` needs per block: 65536 bytes at 1e6 B/s gives 65536000 ns.
  const uint64_t period = cfg.pace > 0 ? static_cast<uint64_t>(cfg.block / cfg.pace * 1e9) : 0;
  // Players start at phases spread over the first period, as if they had begun apart.
  const uint64_t phase = period ? next_random(&w->rng) % period : 0;
  for (uint64_t k = 0;; k++, i++) {
    // Due times are fixed from the start, so a slow reply does not push later ones back; when
    // behind, the next request goes at once.
    const uint64_t due = w->start_ns + phase + k * period;
    if (period) {
      // A paced run stops at the first slot at or past the deadline. Back to back, it stops after
      // the reply that ends past it.
      if (due >= deadline) break;
      if (due > mono_ns()) sleep_until_ns(due);
    }
    const uint64_t off = offset_of(i);
    const uint64_t t1 = mono_ns();
    if (!one_round(i, off)) {
      w->failed = true;
      break;
    }
    const uint64_t t2 = mono_ns();
    // For example, with due at 0 and a period of 65.5 ms, a reply ending at 70 ms counts as late.
    if (period && t2 > due + period) w->late++;
    w->lat_us.push_back(static_cast<double>(t2 - t1) / 1000.0);
    w->bytes += cfg.block;
    if (t2 >= deadline) break;
  }
  w->end_ns = mono_ns();
}
}  // namespace

run_result run_clients(const run_config& cfg) {
  std::vector<std::unique_ptr<worker>> ws;
  // The count is every worker plus this thread, so the measured phase begins only once all have
  // warmed up or failed.
  std::barrier<> start(cfg.conns + 1);
  std::vector<std::thread> threads;
  for (int c = 0; c < cfg.conns; c++) {
    auto w = std::make_unique<worker>();
    w->id = c;
    // Each connection gets its own seed from cfg.seed, and the |1 keeps it nonzero.
    w->rng = (cfg.seed + 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(c + 1)) | 1;
    w->buf.reset(static_cast<uint8_t*>(::operator new (cfg.block, std::align_val_t{4096})));
    ws.push_back(std::move(w));
  }
  for (auto& wp : ws) {
    worker* w = wp.get();
    threads.emplace_back([w, &cfg, &start] {
      // Many connections at once may overflow a server's listen queue: a connection that
      // is not answered in time is tried again, twice, as a player would.
      for (int attempt = 0; attempt < 3 && !w->ready; attempt++) {
        w->ready = w->conn.open(cfg.where, cfg.timeout_s);
      }
      // Whole blocks only: a 1 MiB file with 64 KiB blocks gives 16, and any remainder is never
      // read.
      const uint64_t blocks = w->conn.file_size / cfg.block;
      if (w->ready && blocks == 0) {
        w->ready = false;
        w->conn.error = "the file is smaller than one block";
      }
      // Spreads sequential readers: 16 blocks and 4 connections start at blocks 0, 4, 8 and 12.
      const uint64_t first = blocks ? static_cast<uint64_t>(w->id) * blocks / cfg.conns : 0;
      // At least 1 keeps the modulo from dividing by zero. A worker that is not ready still calls
      // work, so that it reaches the barrier.
      work(w, cfg, blocks ? blocks : 1, first, &start);
    });
  }
  start.arrive_and_wait();
  const double cpu0 = own_cpu_seconds();
  if (cfg.at_start) cfg.at_start();
  for (auto& t : threads) t.join();
  // Called after every worker has ended, so the servers' cost is measured over the same span.
  if (cfg.at_end) cfg.at_end();
  run_result res;
  res.client_cpu_s = own_cpu_seconds() - cpu0;
  uint64_t t0 = UINT64_MAX, t1 = 0;
  for (auto& w : ws) {
    // Closing happens after the span, one connection after another, so proto's wait for End stays
    // unmeasured.
    w->conn.finish();
    res.bytes += w->bytes;
    res.late += w->late;
    res.lat_us.insert(res.lat_us.end(), w->lat_us.begin(), w->lat_us.end());
    t0 = std::min(t0, w->start_ns);
    t1 = std::max(t1, w->end_ns);
    if (w->failed) {
      // Only the first failure's message is kept, in connection order rather than time order.
      if (res.failed++ == 0) res.first_error = "connection " + std::to_string(w->id) + ": " + w->conn.error;
    }
  }
  res.replies = res.lat_us.size();
  // From the earliest start to the latest end; 0 when no worker recorded both.
  res.secs = t1 > t0 ? static_cast<double>(t1 - t0) / 1e9 : 0;
  // Sorted so that latency_us can index directly.
  std::sort(res.lat_us.begin(), res.lat_us.end());
  return res;
}
