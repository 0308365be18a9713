// SPDX-License-Identifier: MIT
// The loopback limit: a server that sends a file's bytes from a mapping held in memory,
// with no work of its own beyond one copy into the socket. A request is 12 bytes, a
// big-endian count and offset; the reply is that many bytes of the file (a count of 0
// asks for the file's size, 8 bytes big-endian). One thread per connection.
//
// usage: vorn3s_raw_server FILE [PORT [LIFE_S]]   (port 0, the default, lets the system
// choose; the first line of output is "listening 127.0.0.1:PORT"). 127.0.0.1 only; it
// ends by itself after LIFE_S seconds (default 3600), or on an interrupt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "range_client.h"

namespace {

const uint8_t* s_map = nullptr;
uint64_t s_size = 0;

void serve(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  uint8_t req[12];
  while (recv_all(fd, req, sizeof req) == 0) {
    const uint64_t count = be_get(req, 4), offset = be_get(req + 4, 8);
    if (count == 0) {
      uint8_t size[8];
      be_put(size, s_size, 8);
      if (!send_all(fd, size, sizeof size)) break;
      continue;
    }
    if (offset > s_size || count > s_size - offset || !send_all(fd, s_map + offset, count)) break;
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: vorn3s_raw_server FILE [PORT [LIFE_S]]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const int port = argc > 2 ? std::atoi(argv[2]) : 0;
  alarm(argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 3600);  // its default action ends us
  const int f = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (f < 0 || fstat(f, &st) != 0 || st.st_size <= 0) {
    std::fprintf(stderr, "raw server: cannot open %s\n", argv[1]);
    return 1;
  }
  s_size = static_cast<uint64_t>(st.st_size);
  // Every page mapped now, so that no send waits for a fault.
  void* m = mmap(nullptr, s_size, PROT_READ, MAP_SHARED | MAP_POPULATE, f, 0);
  if (m == MAP_FAILED) {
    std::fprintf(stderr, "raw server: cannot map %s\n", argv[1]);
    return 1;
  }
  s_map = static_cast<const uint8_t*>(m);
  const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(ls, 4096) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::fprintf(stderr, "raw server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("listening 127.0.0.1:%d\n", ntohs(sa.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: rest a moment rather than spin.
      usleep(10000);
      continue;
    }
    try {
      std::thread(serve, fd).detach();
    } catch (...) {
      close(fd);  // no thread to be had: this connection goes unserved
    }
  }
}
