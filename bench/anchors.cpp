// SPDX-License-Identifier: MIT
// Throughput on loopback beside two anchors, in one interleaved run: the raw memory server
// (the loopback limit), nginx answering Range requests for the same file, and one or more
// builds of this server. Each row (block size, connections) runs every server in turn,
// REPS times, back-to-back requests at random block-aligned offsets, every reply checked
// against the file's pattern; the table gives medians of the clean runs in MB/s and each
// server's CPU seconds per GB.
//
// usage: vorn3s_anchors --server LABEL=PROGRAM [--server ...] [--reps 5] [--secs 3]
//          [--blocks 64K,4M] [--conns 1,4] [--order rand|seq] [--foreign-max 0.10]
//          [--work DIR] [--size 1G] [--no-nginx] [--no-raw] [--nginx PROGRAM]
// Every server binds 127.0.0.1 and is stopped by its id; a run is bounded by --secs and
// every wait by a time-out.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_servers.h"

namespace {

struct options {
  server_options servers;
  int reps = 5;
  double secs = 3;
  std::vector<uint64_t> blocks = {64 << 10, 4 << 20};
  std::vector<int> conns = {1, 4};
  bool random = true;
  double foreign_max = 0.10;
};

struct sample {
  double mb_s = 0, cpu_s_per_gb = 0;
  bool clean = false, ok = false;
};

using row_key = std::pair<uint64_t, int>;  // block, connections

bool parse(int argc, char** argv, options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (take_server_option(argc, argv, &i, &o->servers)) continue;
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--reps")
      o->reps = std::atoi(v.c_str());
    else if (a == "--secs")
      o->secs = std::atof(v.c_str());
    else if (a == "--foreign-max")
      o->foreign_max = std::atof(v.c_str());
    else if (a == "--order")
      o->random = v != "seq";
    else if (a == "--blocks") {
      o->blocks.clear();
      for (const auto& b : split_list(v)) o->blocks.push_back(parse_bytes(b));
    } else if (a == "--conns") {
      o->conns.clear();
      for (const auto& c : split_list(v)) o->conns.push_back(std::atoi(c.c_str()));
    } else
      return false;
  }
  for (uint64_t b : o->blocks)
    if (b == 0 || b % 8 != 0 || b > (64u << 20)) return false;
  for (int c : o->conns)
    if (c < 1 || c > 1024) return false;
  return !o->servers.ours.empty() && o->reps > 0 && o->secs > 0 && o->secs <= 600;
}

sample run_one(const options& o, const std::vector<std::unique_ptr<bench_server>>& all, const bench_server& s,
               uint64_t block, int conns, int rep) {
  std::vector<const bench_server*> ours;
  for (const auto& x : all) ours.push_back(x.get());
  run_config cfg;
  cfg.where = s.where;
  cfg.conns = conns;
  cfg.block = static_cast<uint32_t>(block);
  cfg.random = o.random;
  cfg.secs = o.secs;
  cfg.seed = static_cast<uint64_t>(rep);
  foreign_meter meter;
  double cpu0 = 0, cpu1 = 0, foreign = 0;
  cfg.at_start = [&] {
    meter.begin(ours);
    cpu0 = s.cpu_seconds();
  };
  cfg.at_end = [&] {
    cpu1 = s.cpu_seconds();
    foreign = meter.end_cores();
  };
  const run_result r = run_clients(cfg);
  sample out;
  out.ok = r.failed == 0 && r.bytes > 0;
  out.mb_s = r.mb_per_s();
  out.cpu_s_per_gb = r.bytes ? (cpu1 - cpu0) / (static_cast<double>(r.bytes) / 1e9) : 0;
  out.clean = foreign < o.foreign_max;
  std::printf(
      "rep=%d server=%s block=%llu conns=%d replies=%llu MBps=%.1f p50_us=%.1f p99_us=%.1f "
      "cpu_s_per_gb=%.3f client_cores=%.2f foreign=%.2f status=%s%s%s\n",
      rep, s.label.c_str(), static_cast<unsigned long long>(block), conns,
      static_cast<unsigned long long>(r.replies), out.mb_s, r.latency_us(0.5), r.latency_us(0.99),
      out.cpu_s_per_gb, r.secs > 0 ? r.client_cpu_s / r.secs : 0, foreign, out.ok ? "ok" : "FAILED",
      r.failed ? " " : "", r.first_error.c_str());
  std::fflush(stdout);
  return out;
}

std::string block_name(uint64_t b) {
  return b % (1 << 20) == 0 ? std::to_string(b >> 20) + " MiB" : std::to_string(b >> 10) + " KiB";
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: vorn3s_anchors --server LABEL=PROGRAM [--server ...] [--reps N] [--secs S]\n"
                 "         [--blocks 64K,4M] [--conns 1,4] [--order rand|seq] [--foreign-max CORES]\n"
                 "         [--work DIR] [--size 1G] [--no-nginx] [--no-raw] [--nginx PROGRAM]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  raise_own_nofile();
  // The whole run's bound, should anything hang: every run, retries included, with room.
  const double runs = static_cast<double>(o.blocks.size() * o.conns.size() * 4) * o.reps * 2;
  alarm(static_cast<unsigned>(runs * (o.secs + 15) + 600));
  std::vector<std::unique_ptr<bench_server>> servers;
  std::string why;
  if (!start_servers(o.servers, &servers, &why)) {
    std::fprintf(stderr, "anchors: %s\n", why.c_str());
    return 1;
  }
  std::map<std::pair<row_key, std::string>, std::vector<sample>> got;
  const auto clean_count = [&](const row_key& k, const std::string& label) {
    int n = 0;
    for (const auto& s : got[{k, label}]) n += s.ok && s.clean;
    return n;
  };
  int failed = 0;
  // Every server in turn for one row, then the next row, then the next repetition; then
  // more runs for any row and server that other processes disturbed too often.
  for (int pass = 0; pass < 2 * o.reps; pass++) {
    std::fprintf(stderr, "pass %d, load average %s\n", pass + 1, load_average().c_str());
    for (uint64_t b : o.blocks)
      for (int c : o.conns)
        for (const auto& s : servers) {
          const row_key k{b, c};
          const int have = static_cast<int>(got[{k, s->label}].size());
          if (pass < o.reps || (clean_count(k, s->label) < o.reps && have < 2 * o.reps)) {
            const sample x = run_one(o, servers, *s, b, c, pass + 1);
            failed += !x.ok;
            got[{k, s->label}].push_back(x);
          }
        }
  }
  const auto med = [&](const row_key& k, const std::string& label, bool cpu) {
    std::vector<double> v;
    for (const auto& s : got[{k, label}])
      if (s.ok && s.clean) v.push_back(cpu ? s.cpu_s_per_gb : s.mb_s);
    return median(v);
  };
  std::vector<std::string> ours;
  for (const auto& [label, program] : o.servers.ours) ours.push_back(label);
  const bool has_raw = o.servers.raw, has_nginx = servers.size() > ours.size() + (has_raw ? 1 : 0);
  std::printf("\n| block | conns |%s%s", has_raw ? " raw |" : "", has_nginx ? " nginx |" : "");
  for (const auto& l : ours) std::printf(" %s |", l.c_str());
  for (const auto& l : ours)
    std::printf("%s%s", has_nginx ? (" " + l + " vs nginx |").c_str() : "",
                has_raw ? (" " + l + " vs raw |").c_str() : "");
  if (has_nginx) std::printf(" CPU s/GB nginx |");
  for (const auto& l : ours) std::printf(" CPU s/GB %s |", l.c_str());
  std::printf(" clean runs |\n|---|---|");
  const size_t columns = servers.size() + ours.size() * ((has_nginx ? 1 : 0) + (has_raw ? 1 : 0)) +
                         (has_nginx ? 1 : 0) + ours.size() + 1;
  for (size_t i = 0; i < columns; i++) std::printf("---|");
  std::printf("\n");
  // A figure without a clean run behind it is shown as "-".
  const auto show = [](double v, const char* format) {
    if (v > 0)
      std::printf(format, v);
    else
      std::printf(" - |");
  };
  for (uint64_t b : o.blocks)
    for (int c : o.conns) {
      const row_key k{b, c};
      std::printf("| %s | %d |", block_name(b).c_str(), c);
      for (const auto& s : servers) show(med(k, s->label, false), " %.0f |");
      for (const auto& l : ours) {
        const double m = med(k, l, false), n = med(k, "nginx", false), r = med(k, "raw", false);
        if (has_nginx) show(m > 0 && n > 0 ? m / n : 0, " %.2f |");
        if (has_raw) show(m > 0 && r > 0 ? m / r : 0, " %.2f |");
      }
      if (has_nginx) show(med(k, "nginx", true), " %.3f |");
      for (const auto& l : ours) show(med(k, l, true), " %.3f |");
      std::string counts;
      for (const auto& s : servers)
        counts += (counts.empty() ? "" : ", ") + std::to_string(clean_count(k, s->label)) + "/" +
                  std::to_string(got[{k, s->label}].size());
      std::printf(" %s |\n", counts.c_str());
    }
  std::printf("failed runs: %d\n", failed);
  return failed ? 1 : 0;
}
