// SPDX-License-Identifier: MIT
// The scenarios that press on what the kernel holds for the server: slow readers, whose
// replies sit in socket queues, and a burst of connects, which the listen backlog must
// take in. The figures come from the system's own counts (/proc/net/sockstat,
// /proc/net/tcp, /proc/net/netstat), which every process of the machine shares: run
// these on a quiet machine.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <vector>

#include "hostile_load.h"

namespace {

constexpr int32_t OPENFILE = 4, SEEKREAD = 10;

std::string be(uint64_t v, int bytes) {
  std::string s;
  for (int i = bytes - 1; i >= 0; i--) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

struct tcp_memory {
  double total_mib = 0;    // every TCP socket's buffers, in the system's own count
  long orphans = 0;        // sockets no process holds any more
  double server_mib = 0;   // bytes the server's sockets have still to deliver
  double clients_mib = 0;  // bytes waiting unread in the clients' sockets
};

// The machine's TCP memory, and the queues of the connections to and from `port`.
tcp_memory tcp_memory_now(int port) {
  tcp_memory m;
  std::ifstream stat("/proc/net/sockstat");
  for (std::string word; stat >> word;) {
    if (word == "orphan") stat >> m.orphans;
    if (word == "mem" && m.total_mib == 0) {
      long pages = 0;
      stat >> pages;
      m.total_mib = static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
    }
  }
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queues;
    in >> slot >> local >> remote >> state >> queues;
    if (state == "0A") continue;  // the listening socket
    const int lport = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    const int rport = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
    const unsigned long tx = std::stoul(queues.substr(0, queues.find(':')), nullptr, 16);
    const unsigned long rx = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    if (lport == port) m.server_mib += static_cast<double>(tx) / 1048576.0;
    if (rport == port) m.clients_mib += static_cast<double>(rx) / 1048576.0;
  }
  return m;
}

void show(const char* when, const tcp_memory& m, const tcp_memory& base) {
  std::printf(
      "   %s: TCP memory %.0f MiB (%.0f MiB more than before), orphans %ld;\n"
      "      the server's queues %.1f MiB, the clients' unread bytes %.1f MiB\n",
      when, m.total_mib, m.total_mib - base.total_mib, m.orphans - base.orphans, m.server_mib, m.clients_mib);
}

// The live sessions, as the console's status line counts them; -1 when it does not say.
int sessions(server_process& srv) {
  std::string line;
  if (!srv.write_line("status") || !srv.read_line(&line, 5000)) return -1;
  const size_t at = line.find("conns=");
  return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 6);
}

// A counter of /proc/net/netstat's TcpExt lines.
long tcp_ext(const std::string& name) {
  std::ifstream f("/proc/net/netstat");
  std::string names, values;
  while (std::getline(f, names) && std::getline(f, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string key, value;
    while (n >> key && v >> value)
      if (key == name) return std::stol(value);
  }
  return -1;
}

}  // namespace

// 300 clients each ask for one SeekRead of 4 MiB and then read a byte a second, as a
// hostile client (or a player that stalled) would. The figures: what the kernel holds
// while they read, once their sessions have ended on the server's time-out while the
// clients still hold their ends, and once the clients have gone.
void slow_readers(const std::string& program) {
  constexpr int CLIENTS = 300;
  scratch dir;
  dir.make("Movies/big.mkv", 16 << 20);
  server_process srv(program, {dir.path + "/Movies"}, 4096);
  if (!srv.port) return (void)std::printf("slow: the server did not start\n");
  sleep_ms(500);
  const tcp_memory base = tcp_memory_now(srv.port);
  std::vector<client> clients(CLIENTS);
  int asked = 0;
  const std::string open = R"({"FullName":"Movies/big.mkv"})";
  const std::string seekread = be(SEEKREAD, 4) + be(4 << 20, 4) + be(0, 8);
  for (auto& c : clients)
    asked += c.connect_to(srv.port, 1000) && handshake(c, 2000) && c.send_code(OPENFILE) &&
             c.send_string(open) && c.send_bytes(seekread);
  const uint64_t start = now_ms();
  tcp_memory peak;
  long rss_peak = 0;
  const auto read_a_byte = [&] {
    for (auto& c : clients) {
      char byte;
      if (c.fd >= 0) (void)recv(c.fd, &byte, 1, MSG_DONTWAIT);
    }
  };
  // While the sessions last (they end when a send has waited read_timeout_ms), at most 90 s.
  int live = CLIENTS;
  while (now_ms() - start < 90000 && (live = sessions(srv)) > 0) {
    read_a_byte();
    const tcp_memory m = tcp_memory_now(srv.port);
    if (m.total_mib > peak.total_mib) peak = m;
    rss_peak = std::max(rss_peak, srv.status_field("VmRSS"));
    sleep_ms(1000);
  }
  const double ended_s = static_cast<double>(now_ms() - start) / 1000.0;
  std::printf("5. slow readers (%d clients asked a SeekRead of 4 MiB each, then read a byte a second):\n",
              asked);
  show("while they read (peak)", peak, base);
  std::printf("      server resident at most %.1f MB\n", static_cast<double>(rss_peak) / 1024.0);
  for (int i = 0; i < 3; i++) {
    read_a_byte();
    sleep_ms(1000);
  }
  std::printf(
      "   the sessions ended after %.0f s (%d left); 3 s later, the clients still holding their ends:\n",
      ended_s, live);
  show("sessions ended", tcp_memory_now(srv.port), base);
  for (auto& c : clients) c.close_now();
  sleep_ms(2000);
  show("clients gone, 2 s later", tcp_memory_now(srv.port), base);
}

// 500 clients connect at once (a restart of the server, a network coming back) and each
// sends HandShake as soon as its connection is made. The figures: how soon each was
// answered, and how often the listen queue overflowed meanwhile.
void connect_burst(const std::string& program, int backlog) {
  constexpr int CLIENTS = 500;
  scratch dir;
  dir.make("Movies/a.mkv", 1000);
  std::vector<std::string> extra;
  if (backlog > 0) extra = {"--set", "listen_backlog=" + std::to_string(backlog)};
  server_process srv(program, {dir.path + "/Movies"}, 4096, extra);
  if (!srv.port) return (void)std::printf("burst: the server did not start\n");
  sleep_ms(300);
  const long overflows0 = tcp_ext("ListenOverflows"), drops0 = tcp_ext("ListenDrops");
  struct knock {
    client c;
    bool sent = false, done = false;
    std::string got;
    double ms = -1;  // when the reply was whole, counted from the start of the burst
  };
  std::vector<knock> knocks(CLIENTS);
  const uint64_t t0 = now_ms();
  for (auto& k : knocks) k.done = !k.c.connect_start(srv.port);
  int left = CLIENTS;
  for (const auto& k : knocks) left -= k.done;
  std::vector<pollfd> fds(CLIENTS);
  while (left > 0 && now_ms() - t0 < 30000) {
    for (int i = 0; i < CLIENTS; i++)
      fds[i] = pollfd{knocks[i].done ? -1 : knocks[i].c.fd,
                      static_cast<short>(knocks[i].sent ? POLLIN : POLLOUT), 0};
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (int i = 0; i < CLIENTS; i++) {
      knock& k = knocks[i];
      if (fds[i].revents == 0) continue;
      bool failed = false;
      if (!k.sent) {
        failed = !(k.sent = k.c.send_code(HANDSHAKE));
      } else {
        char buf[512];
        const ssize_t n = recv(k.c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) k.got.append(buf, static_cast<size_t>(n));
        failed = n == 0 || (n < 0 && errno != EAGAIN);
        const auto byte = [&](int i) { return static_cast<size_t>(static_cast<uint8_t>(k.got[i])); };
        if (k.got.size() >= 4 &&
            k.got.size() >= 4 + (byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3))) {
          k.ms = static_cast<double>(now_ms() - t0);
          k.done = true;
          left--;
        }
      }
      if (failed && !k.done) {
        k.done = true;
        left--;
      }
    }
  }
  int answered = 0, failed = 0;
  for (const auto& k : knocks) {
    answered += k.ms >= 0;
    failed += k.done && k.ms < 0;
  }
  std::vector<double> ms;
  int within = 0;
  for (const auto& k : knocks) {
    if (k.ms < 0) continue;
    ms.push_back(k.ms);
    within += k.ms <= 1000;
  }
  const std::string which =
      backlog > 0 ? "listen_backlog " + std::to_string(backlog) : "the server's own backlog";
  std::printf(
      "6. connect burst (%d clients at once, %s): %d answered, %d within 1 s, %d failed,\n"
      "   %d without answer after 30 s; answered after p50 %.0f ms, p99 %.0f ms, max %.0f ms;\n"
      "   listen overflows %ld, drops %ld\n",
      CLIENTS, which.c_str(), answered, within, failed, CLIENTS - answered - failed, percentile(ms, 0.5),
      percentile(ms, 0.99), percentile(ms, 1.0), tcp_ext("ListenOverflows") - overflows0,
      tcp_ext("ListenDrops") - drops0);
}
