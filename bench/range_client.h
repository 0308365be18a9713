// SPDX-License-Identifier: MIT
// The one client of the benchmarks: a connection that reads blocks of the pattern file by
// offset from any of three servers (the raw memory server, an HTTP server answering Range
// requests, this server's protocol) and checks every reply against the pattern; and runs
// of many such connections at once, back to back or paced like players watching a film.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class target_kind { raw, http, proto };

struct target {
  target_kind kind = target_kind::raw;
  int port = 0;      // on 127.0.0.1, the only host these tools talk to
  std::string name;  // http: the file's path, "/media/film.mkv"; proto: its FullName
};

// One connection to a target; closed with the record. Every send and receive waits at
// most the time-out given to open.
struct range_conn {
  int fd = -1;
  uint64_t file_size = 0;  // as the server reports it
  std::string error;       // why the last call failed

  range_conn() = default;
  ~range_conn();
  range_conn(const range_conn&) = delete;
  range_conn& operator=(const range_conn&) = delete;

  // Connects (closing a connection of an earlier try) and learns the file's size; false
  // with `error` set.
  bool open(const target& t, int timeout_s);
  // Reads the `n` bytes at `offset` into `out` (unchecked); false with `error` set.
  bool read_block(uint64_t offset, uint32_t n, uint8_t* out);
  // Ends politely where the protocol has a way (End), then closes.
  void finish();

 private:
  target t_;
  std::string head_;  // HTTP: the bytes of a reply's head read so far
  bool fail(const std::string& why);
  bool http_read(uint64_t offset, uint32_t n, uint8_t* out, uint64_t* total);
  bool proto_setup();
};

struct run_config {
  target where;
  int conns = 1;
  uint32_t block = 64 << 10;  // bytes per request, a multiple of 8
  bool random = true;         // block-aligned random offsets, else each from its own part
  double secs = 3;            // the measured phase
  int warmup = 16;            // rounds per connection before the common start, unmeasured
  // Bytes a second that each connection reads like a player: it asks for the next block
  // only when a player reading at that rate would need it. 0: back to back.
  double pace = 0;
  bool full_check = false;  // every byte, else a word in every page and the last one
  uint64_t seed = 1;
  int timeout_s = 10;
  // Called on the calling thread when the measured phase starts and when it has ended,
  // so that what the servers spend is measured over the same span.
  std::function<void()> at_start, at_end;
};

struct run_result {
  uint64_t replies = 0, bytes = 0;
  uint64_t late = 0;           // paced: replies that ended after the next one was due
  double secs = 0;             // from the common start to the last connection's end
  double client_cpu_s = 0;     // this process's CPU over the measured phase
  std::vector<double> lat_us;  // every reply's latency, sorted
  int failed = 0;              // connections that failed
  std::string first_error;

  // The latency at `q` (0 to 1), or 0 without replies.
  double latency_us(double q) const;
  double mb_per_s() const { return secs > 0 ? static_cast<double>(bytes) / secs / 1e6 : 0; }
  double late_pct() const { return replies ? 100.0 * static_cast<double>(late) / replies : 0; }
};

// Runs `cfg.conns` connections at once, each on a thread of its own, and gathers what
// they measured. Every connection is set up and warmed up before the common start.
run_result run_clients(const run_config& cfg);

// Sends all `n` bytes on a blocking socket; false on a failure or time-out.
bool send_all(int fd, const void* data, size_t n);
// Receives exactly `n` bytes on a blocking socket: 0; -2 when the peer closed first; -1
// on an error or time-out.
int recv_all(int fd, void* buf, size_t n);
// Big-endian numbers of `bytes` bytes, as the requests and replies carry them.
uint64_t be_get(const uint8_t* p, int bytes);
void be_put(uint8_t* p, uint64_t v, int bytes);

// Monotonic nanoseconds.
uint64_t mono_ns();
// This process's CPU seconds, all threads.
double own_cpu_seconds();
