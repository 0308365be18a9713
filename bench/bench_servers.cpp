// SPDX-License-Identifier: MIT
// Starting the measured servers, and what the benchmarks share beyond the client.
#include "bench_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pattern.h"

namespace fs = std::filesystem;

bool bench_place_ready(const bench_place& place, std::string* why) {
  std::error_code ec;
  // The error_code overload makes a failure come back as a reason in `*why` instead of an
  // exception; existing folders are not an error.
  fs::create_directories(place.work + "/media", ec);
  // The comma expression stores the reason and then yields false, the same pattern every start
  // function here uses for its failures.
  if (ec) return *why = "cannot make " + place.work + "/media", false;
  // nginx's workers may run as another user: they must be able to read the file.
  chmod(place.work.c_str(), 0755);
  chmod((place.work + "/media").c_str(), 0755);
  // The file's mode is set only after this call has made or checked it, so the chmod below always
  // finds the file.
  if (!pattern_file_ready(place.file(), place.size, why)) return false;
  chmod(place.file().c_str(), 0644);
  return true;
}

// Waits up to 10 s until the server answers one checked block.
static bool answers(const target& t, std::string* why) {
  // Up to 100 tries with 100 ms between them, about 10 s plus whatever each open waits; every try
  // uses a fresh connection, so a server still binding its port is simply tried again.
  for (int i = 0; i < 100; i++) {
    range_conn c;
    uint8_t block[4096];
    // The first 4096 bytes at offset 0 must match the pattern; pattern_check returning 0 is the
    // only success.
    if (c.open(t, 2) && c.read_block(0, sizeof block, block) &&
        pattern_check(block, 0, sizeof block, true, 0) == 0)
      return true;
    *why = c.error;
    sleep_ms(100);
  }
  return false;
}

static std::string beside_this_tool(const std::string& name) {
  std::error_code ec;
  // On error read_symlink gives an empty path, and the result is then the bare `name`.
  return (fs::read_symlink("/proc/self/exe", ec).parent_path() / name).string();
}

static std::unique_ptr<bench_server> started(std::unique_ptr<bench_server> s, std::string* why) {
  // A port of 0 also covers free_port having failed for nginx, so such a server is rejected before
  // any client waits on it.
  if (!s->proc || s->proc->pid <= 0 || s->where.port == 0) return *why = s->label + " did not start", nullptr;
  if (!answers(s->where, why)) return *why = s->label + " does not answer: " + *why, nullptr;
  // Ownership goes back to the caller, who keeps the process alive as long as it holds this
  // pointer.
  return s;
}

std::unique_ptr<bench_server> start_raw(const bench_place& place, std::string* why) {
  auto s = std::make_unique<bench_server>();
  // The label "raw" is what anchors looks up by name for its "vs raw" columns and the has_raw
  // count.
  s->label = "raw";
  s->proc = std::make_unique<server_process>(
      std::vector<std::string>{beside_this_tool("vorn3s_raw_server"), place.file(), "0", "7200"}, true);
  // The raw target kind carries no path; the port is the one the process object reports.
  s->where = target{target_kind::raw, s->proc->port, ""};
  return started(std::move(s), why);
}

static std::string nginx_path(const std::string& program) {
  // A name containing a slash is used as given, and only if it is executable; no PATH search
  // happens then.
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : "";
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  // The sbin folders are searched last, after the user's PATH. For example "nginx" with PATH
  // "/usr/bin" tries /usr/bin/nginx, /usr/sbin/nginx, then /usr/local/sbin/nginx.
  path += ":/usr/sbin:/usr/local/sbin";
  std::istringstream dirs(path);
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string p = d + "/" + program;
    // Empty PATH entries are skipped rather than taken as the current folder.
    if (!d.empty() && access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

bool nginx_found(const std::string& program) { return !nginx_path(program).empty(); }

// A port that was free a moment ago, for a server that cannot report the one it got.
static int free_port() {
  // Binding to port 0 lets the kernel choose; getsockname reads the choice back before the socket
  // is closed, and any failure leaves the result at 0.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

std::unique_ptr<bench_server> start_nginx(const bench_place& place, const std::string& program, int workers,
                                          std::string* why) {
  const std::string exe = nginx_path(program);
  if (exe.empty()) return *why = "nginx not found (apt-get install -y nginx-light)", nullptr;
  // The pid file, error log and every temp path in the config lie under this folder, and `-p`
  // makes it nginx's prefix.
  const std::string dir = place.work + "/nginx";
  std::error_code ec;
  fs::create_directories(dir + "/tmp", ec);
  const int port = free_port();
  // As a file server for players is usually set up: the file's pages go to the socket
  // with sendfile, small replies are not held back, connections are kept.
  std::ofstream(dir + "/nginx.conf") << "daemon off;\n"
                                     << "worker_processes " << workers << ";\n"
                                     << "worker_rlimit_nofile 16384;\n"
                                     << "pid " << dir << "/nginx.pid;\n"
                                     << "error_log " << dir << "/error.log warn;\n"
                                     << "events { worker_connections 8192; }\n"
                                     << "http {\n"
                                     << "  access_log off;\n"
                                     << "  sendfile on;\n"
                                     << "  tcp_nopush off;\n"
                                     << "  tcp_nodelay on;\n"
                                     << "  keepalive_requests 100000000;\n"
                                     << "  keepalive_timeout 300s;\n"
                                     << "  default_type application/octet-stream;\n"
                                     << "  client_body_temp_path " << dir << "/tmp/body;\n"
                                     << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
                                     << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
                                     << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
                                     << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
                                     << "  server {\n"
                                     << "    listen 127.0.0.1:" << port << ";\n"
                                     << "    root " << place.work << ";\n"
                                     << "    location / { }\n"
                                     << "  }\n"
                                     << "}\n";
  // The label "nginx" is the key anchors uses for its ratio and CPU columns.
  auto s = std::make_unique<bench_server>();
  s->label = "nginx";
  // Makes cpu_seconds and rss_kb count the master's children, where nginx does its work.
  s->workers = true;
  s->proc = std::make_unique<server_process>(
      std::vector<std::string>{exe, "-e", dir + "/error.log", "-p", dir, "-c", dir + "/nginx.conf"}, false);
  // With `root` at the work folder, this URL maps to place.file(), the same bytes the other
  // servers send.
  s->where = target{target_kind::http, port, "/media/film.mkv"};
  return started(std::move(s), why);
}

std::unique_ptr<bench_server> start_ours(const std::string& label, const std::string& program,
                                         const bench_place& place, const std::vector<std::string>& extra,
                                         std::string* why) {
  auto s = std::make_unique<bench_server>();
  s->label = label;
  s->proc =
      std::make_unique<server_process>(program, std::vector<std::string>{place.work + "/media"}, 0, extra);
  // Every build of ours serves the media folder; `extra` follows the program's own arguments for
  // all of them alike.
  s->where = target{target_kind::proto, s->proc->port, "media/film.mkv"};
  return started(std::move(s), why);
}

// Busy ticks of the whole machine: user, nice and system time, as the processes count it.
static double machine_busy_seconds() {
  std::ifstream f("/proc/stat");
  std::string cpu;
  unsigned long long user = 0, nice = 0, system = 0;
  // The first line of /proc/stat is the "cpu" total in clock ticks; only user, nice and system are
  // read, and dividing by _SC_CLK_TCK turns them into seconds.
  f >> cpu >> user >> nice >> system;
  return static_cast<double>(user + nice + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The kernel's softirq threads, which carry loopback traffic for every process alike.
static std::vector<int> softirq_threads() {
  std::vector<int> pids;
  DIR* d = opendir("/proc");
  if (!d) return pids;
  while (dirent* e = readdir(d)) {
    // Entries of /proc that are not numbers give 0 from atoi and are skipped.
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/comm");
    std::string comm;
    if (std::getline(f, comm) && comm.rfind("ksoftirqd/", 0) == 0) pids.push_back(pid);
  }
  closedir(d);
  return pids;
}

double foreign_meter::ours_now() const {
  // This tool's own CPU plus that of every pid listed at begin, so only processes outside that
  // list count as foreign.
  double s = own_cpu_seconds();
  for (int p : pids_) s += process_cpu_seconds(p);
  return s;
}

void foreign_meter::begin(const std::vector<const bench_server*>& ours) {
  // The list is fixed here: a child a server starts later is counted as foreign.
  pids_ = softirq_threads();
  for (const bench_server* s : ours) {
    pids_.push_back(s->proc->pid);
    for (int k : s->proc->children()) pids_.push_back(k);
  }
  busy_ = machine_busy_seconds();
  // The pid list must be filled before ours_now, which reads it.
  ours_ = ours_now();
  t_ = now_ms();
}

double foreign_meter::end_cores() {
  const double wall = static_cast<double>(now_ms() - t_) / 1000.0;
  // Machine busy time minus our own. Example: over 3 s, the machine gains 6.6 busy s and ours 6.3
  // s, giving 0.3 / 3 = 0.1 cores, which anchors' default --foreign-max of 0.10 already calls not
  // clean, since clean needs less than the limit.
  const double other = (machine_busy_seconds() - busy_) - (ours_now() - ours_);
  // Clamped at 0, since the two clocks are read at slightly different moments.
  return wall > 0 ? std::max(0.0, other / wall) : 0;
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Taken by value, so the sort leaves the caller's vector alone. Example: {5, 1, 3, 2} sorts to 1,
// 2, 3, 5 and gives (2 + 3) / 2 = 2.5; an empty set gives 0, which anchors prints as "-".
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

uint64_t parse_bytes(const std::string& text) {
  char* end = nullptr;
  // strtod accepts fractions, so "1.5G" gives 1610612736 bytes.
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || v <= 0) return 0;
  const std::string unit(end);
  double m = 1;
  if (unit == "K" || unit == "k" || unit == "KiB")
    m = 1024;
  else if (unit == "M" || unit == "MiB")
    m = 1024.0 * 1024;
  else if (unit == "G" || unit == "GiB")
    m = 1024.0 * 1024 * 1024;
  else if (!unit.empty())
    return 0;
  return static_cast<uint64_t>(v * m);
}

bool take_server_option(int argc, char** argv, int* i, server_options* o) {
  const std::string a = argv[*i];
  const bool has_value = *i + 1 < argc;
  const std::string v = has_value ? argv[*i + 1] : "";
  // These three flags take no value and leave `*i` where it is.
  if (a == "--no-nginx") return o->nginx = false, true;
  if (a == "--no-raw") return o->raw = false, true;
  if (a == "--raw") return o->raw = true, true;
  if (!has_value) return false;
  if (a == "--work")
    o->place.work = v;
  else if (a == "--size")
    o->place.size = parse_bytes(v);
  else if (a == "--nginx")
    o->nginx_program = v;
  else if (a == "--nginx-workers")
    o->nginx_workers = std::atoi(v.c_str());
  else if (a == "--server" && v.find('=') != std::string::npos)
    o->ours.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
  else
    return false;
  // Steps onto the value, so the caller's loop increment moves past it to the next option.
  ++*i;
  return true;
}

bool start_servers(const server_options& o, std::vector<std::unique_ptr<bench_server>>* out,
                   std::string* why) {
  // Checked before any file is made or process started.
  if (o.place.size < (1 << 20)) return *why = "--size must be at least 1M", false;
  if (!bench_place_ready(o.place, why)) return false;
  std::unique_ptr<bench_server> s;
  // The order raw, nginx, ours matters: anchors finds nginx by comparing the count of servers with
  // the count of ours.
  if (o.raw) {
    // On a failure, servers already started stay in `*out` for the caller.
    if (!(s = start_raw(o.place, why))) return false;
    out->push_back(std::move(s));
  }
  // An unresolvable --nginx program also lands here, so nginx is left out with a note and the run
  // goes on.
  if (o.nginx && !nginx_found(o.nginx_program)) {
    std::fprintf(stderr, "nginx not found, measured without it (apt-get install -y nginx-light)\n");
  } else if (o.nginx) {
    if (!(s = start_nginx(o.place, o.nginx_program, o.nginx_workers, why))) return false;
    out->push_back(std::move(s));
  }
  for (const auto& [label, program] : o.ours) {
    if (!(s = start_ours(label, program, o.place, o.our_extra, why))) return false;
    out->push_back(std::move(s));
  }
  return true;
}
