// SPDX-License-Identifier: MIT
// Many players at once, as a home server meets them: N connections, each asking for B
// bytes at a random (or the next) position whenever a player reading R bytes a second
// would need them. For every N x R, every server runs in turn, REPS times; the table
// gives, over the clean runs, the replies, the latency percentiles, the late replies (a
// reply that ended after the next one was due: the player stalled), the bytes a second
// served, and the server's CPU and peak resident memory.
//
// usage: vorn3s_players --server LABEL=PROGRAM [--server ...] [--players 300,600,900,1000x3.5]
//          [--rate 3] [--block 1M] [--secs 10] [--reps 3] [--order rand|seq]
//          [--foreign-max 0.10] [--work DIR] [--size 1G] [--raw] [--no-nginx] [--nginx PROGRAM]
// --rate is in MiB a second; "NxR" gives one entry its own rate. Loopback only; every
// server is stopped by its id, every run is bounded by --secs, every wait by a time-out.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_servers.h"

namespace {

struct crowd {
  int players = 0;
  double mib_s = 3;
};

struct options {
  server_options servers;
  std::vector<crowd> crowds;
  double rate = 3;
  uint64_t block = 1 << 20;
  double secs = 10;
  int reps = 3;
  bool random = true;
  double foreign_max = 0.10;
};

struct sample {
  run_result r;
  double cpu_cores = 0, rss_mb = 0, foreign = 0;
  bool ok = false, clean = false;
};

bool parse(int argc, char** argv, options* o) {
  o->servers.raw = false;
  std::string list = "300,600,900,1000x3.5";
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (take_server_option(argc, argv, &i, &o->servers)) continue;
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--players")
      list = v;
    else if (a == "--rate")
      o->rate = std::atof(v.c_str());
    else if (a == "--block")
      o->block = parse_bytes(v);
    else if (a == "--secs")
      o->secs = std::atof(v.c_str());
    else if (a == "--reps")
      o->reps = std::atoi(v.c_str());
    else if (a == "--order")
      o->random = v != "seq";
    else if (a == "--foreign-max")
      o->foreign_max = std::atof(v.c_str());
    else
      return false;
  }
  for (const auto& item : split_list(list)) {
    crowd c{std::atoi(item.c_str()), o->rate};
    if (item.find('x') != std::string::npos) c.mib_s = std::atof(item.c_str() + item.find('x') + 1);
    if (c.players < 1 || c.players > 4000 || c.mib_s <= 0) return false;
    o->crowds.push_back(c);
  }
  const bool block_ok = o->block >= 8 && o->block % 8 == 0 && o->block <= (64u << 20);
  return block_ok && !o->servers.ours.empty() && o->reps > 0 && o->secs > 0 && o->secs <= 600;
}

sample run_one(const options& o, const std::vector<const bench_server*>& all, const bench_server& s,
               const crowd& c, int rep) {
  run_config cfg;
  cfg.where = s.where;
  cfg.conns = c.players;
  cfg.block = static_cast<uint32_t>(o.block);
  cfg.random = o.random;
  cfg.secs = o.secs;
  cfg.warmup = 1;
  cfg.pace = c.mib_s * 1024 * 1024;
  cfg.seed = static_cast<uint64_t>(rep);
  foreign_meter meter;
  double cpu0 = 0, cpu1 = 0;
  uint64_t t0 = 0, t1 = 0;
  std::atomic<bool> sampling{false};
  std::atomic<long> rss_peak{0};
  std::thread sampler;
  sample out;
  cfg.at_start = [&] {
    meter.begin(all);
    cpu0 = s.cpu_seconds();
    t0 = now_ms();
    sampling = true;
    sampler = std::thread([&] {
      while (sampling) {
        rss_peak = std::max(rss_peak.load(), s.rss_kb());
        sleep_ms(100);
      }
    });
  };
  cfg.at_end = [&] {
    sampling = false;
    sampler.join();
    cpu1 = s.cpu_seconds();
    t1 = now_ms();
    out.foreign = meter.end_cores();
  };
  out.r = run_clients(cfg);
  out.ok = out.r.failed == 0 && out.r.replies > 0;
  out.clean = out.foreign < o.foreign_max;
  out.cpu_cores = t1 > t0 ? (cpu1 - cpu0) / (static_cast<double>(t1 - t0) / 1000.0) : 0;
  out.rss_mb = static_cast<double>(rss_peak.load()) / 1024.0;
  std::printf(
      "rep=%d server=%s players=%d rate=%.2fMiB/s replies=%llu late=%llu p50_ms=%.2f p99_ms=%.2f "
      "p999_ms=%.2f MBps=%.0f cpu_cores=%.2f rss_mb=%.1f foreign=%.2f status=%s%s%s\n",
      rep, s.label.c_str(), c.players, c.mib_s, static_cast<unsigned long long>(out.r.replies),
      static_cast<unsigned long long>(out.r.late), out.r.latency_us(0.5) / 1000,
      out.r.latency_us(0.99) / 1000, out.r.latency_us(0.999) / 1000, out.r.mb_per_s(), out.cpu_cores,
      out.rss_mb, out.foreign, out.ok ? "ok" : "FAILED", out.r.failed ? " " : "", out.r.first_error.c_str());
  std::fflush(stdout);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(
        stderr,
        "usage: vorn3s_players --server LABEL=PROGRAM [--server ...] [--players 300,600,1000x3.5]\n"
        "         [--rate MIB_S] [--block 1M] [--secs S] [--reps N] [--order rand|seq]\n"
        "         [--foreign-max CORES] [--work DIR] [--size 1G] [--raw] [--no-nginx] [--nginx P]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  raise_own_nofile();
  int most = 0;
  for (const auto& c : o.crowds) most = std::max(most, c.players);
  // Every player is one connection at once; sessions beyond the limit would be refused.
  o.servers.our_extra = {"--max-connections", std::to_string(std::max(512, most + 64))};
  const double runs = static_cast<double>(o.crowds.size() * 4) * o.reps;
  alarm(static_cast<unsigned>(runs * (o.secs + 60) + 600));
  std::vector<std::unique_ptr<bench_server>> servers;
  std::string why;
  if (!start_servers(o.servers, &servers, &why)) {
    std::fprintf(stderr, "players: %s\n", why.c_str());
    return 1;
  }
  std::vector<const bench_server*> all;
  for (const auto& s : servers) all.push_back(s.get());
  std::map<std::pair<size_t, std::string>, std::vector<sample>> got;
  int failed = 0;
  for (int rep = 1; rep <= o.reps; rep++) {
    std::fprintf(stderr, "repetition %d, load average %s\n", rep, load_average().c_str());
    for (size_t k = 0; k < o.crowds.size(); k++)
      for (const auto& s : servers) {
        sample x = run_one(o, all, *s, o.crowds[k], rep);
        failed += !x.ok;
        got[{k, s->label}].push_back(std::move(x));
        sleep_ms(1000);  // the connections of the last run are gone before the next
      }
  }
  std::printf(
      "\n| players x rate | asked MB/s | server | replies | late %% | p50 ms | p99 ms | p99.9 ms | MB/s |"
      " server CPU (cores) | server RSS MB | clean runs "
      "|\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (size_t k = 0; k < o.crowds.size(); k++) {
    const crowd& c = o.crowds[k];
    for (const auto& s : servers) {
      // The clean runs pooled: every reply's latency counts once.
      run_result pool;
      std::vector<double> mbs, cpu;
      double rss = 0;
      int clean = 0;
      const auto& runs_here = got[{k, s->label}];
      // With no clean run at all, every run that did not fail stands in (the last column
      // says so).
      bool any_clean = false;
      for (const auto& x : runs_here) any_clean |= x.ok && x.clean;
      for (const auto& x : runs_here) {
        if (!x.ok || (any_clean && !x.clean)) continue;
        clean += x.clean;
        pool.replies += x.r.replies;
        pool.late += x.r.late;
        pool.lat_us.insert(pool.lat_us.end(), x.r.lat_us.begin(), x.r.lat_us.end());
        mbs.push_back(x.r.mb_per_s());
        cpu.push_back(x.cpu_cores);
        rss = std::max(rss, x.rss_mb);
      }
      std::sort(pool.lat_us.begin(), pool.lat_us.end());
      std::printf(
          "| %d x %g MiB/s | %.0f | %s | %llu | %.2f | %.1f | %.1f | %.1f | %.0f | %.2f | %.1f | %d/%zu |\n",
          c.players, c.mib_s, c.players * c.mib_s * 1048576 / 1e6, s->label.c_str(),
          static_cast<unsigned long long>(pool.replies), pool.late_pct(), pool.latency_us(0.5) / 1000,
          pool.latency_us(0.99) / 1000, pool.latency_us(0.999) / 1000, median(mbs), median(cpu), rss, clean,
          runs_here.size());
    }
  }
  std::printf("failed runs: %d\n", failed);
  return failed ? 1 : 0;
}
