// SPDX-License-Identifier: MIT
// The servers that the throughput and players benchmarks measure side by side, each a
// child process on 127.0.0.1 stopped by its own id: the raw memory server (the loopback
// limit), nginx serving the same file with Range requests, and builds of this server.
// Also the accounting of the CPU that other processes of the machine took meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "load_client.h"
#include "range_client.h"

// Where a run keeps its files: `work`/media/film.mkv, the pattern file that every server
// sends, and nginx's own folder.
struct bench_place {
  std::string work = "/tmp/vorn3s-bench";
  uint64_t size = 1ull << 30;
  std::string file() const { return work + "/media/film.mkv"; }
};

struct bench_server {
  std::string label;
  target where;
  std::unique_ptr<server_process> proc;
  bool workers = false;  // nginx: the master's children do the work

  double cpu_seconds() const { return proc->cpu_seconds(workers); }
  long rss_kb() const { return proc->status_field("VmRSS", workers); }
};

// Makes (or checks) the pattern file; false with the reason in `*why`.
bool bench_place_ready(const bench_place& place, std::string* why);
// The raw memory server, the program beside this tool. Null with `*why` on failure.
std::unique_ptr<bench_server> start_raw(const bench_place& place, std::string* why);
// nginx (`program`, a name looked up on PATH and in /usr/sbin) with `workers` workers.
std::unique_ptr<bench_server> start_nginx(const bench_place& place, const std::string& program, int workers,
                                          std::string* why);
// A build of this server's console program, serving the media folder, with `extra`
// options after its own.
std::unique_ptr<bench_server> start_ours(const std::string& label, const std::string& program,
                                         const bench_place& place, const std::vector<std::string>& extra,
                                         std::string* why);
// True when nginx can be found.
bool nginx_found(const std::string& program);

// The CPU that processes other than these servers, this tool and the kernel's softirq
// threads used over an interval, in cores: above a tenth of a core, a run is not clean.
struct foreign_meter {
  void begin(const std::vector<const bench_server*>& ours);
  double end_cores();

 private:
  std::vector<int> pids_;
  double busy_ = 0, ours_ = 0;
  uint64_t t_ = 0;
  double ours_now() const;
};

// The machine's load averages over 1, 5 and 15 minutes, as the system gives them.
std::string load_average();
// The median of `v`, or 0 when empty.
double median(std::vector<double> v);
// Splits "a,b,c" at the commas.
std::vector<std::string> split_list(const std::string& text);
// Reads "64K", "4M", "1G" or a plain number of bytes; 0 when it is none of these.
uint64_t parse_bytes(const std::string& text);

// What both benchmarks are told about the servers to run.
struct server_options {
  bench_place place;
  bool raw = true, nginx = true;
  std::string nginx_program = "nginx";
  int nginx_workers = 2;
  std::vector<std::pair<std::string, std::string>> ours;  // label, program
  std::vector<std::string> our_extra;                     // options for every build of ours
};
// Takes the option at argv[*i] (and its value) when it is one of the servers' options:
//   --work DIR  --size BYTES  --nginx PROGRAM  --nginx-workers N  --no-nginx  --no-raw
//   --raw  --server LABEL=PROGRAM
// True when it was; `*i` then points at its last word.
bool take_server_option(int argc, char** argv, int* i, server_options* o);
// Makes the file and starts every server, raw first, then nginx, then ours in the order
// given; leaves out nginx, with a note on standard error, when it is not installed.
// False with `*why` when any fails.
bool start_servers(const server_options& o, std::vector<std::unique_ptr<bench_server>>* out,
                   std::string* why);
