// SPDX-License-Identifier: MIT
#include "support/test_client.h"

#include <gtest/gtest.h>

#include <vector>

test_client::rest test_client::read_to_end() {
  rest r;
  std::vector<char> buf(64 * 1024);
  // Each wait starts a new timeout_ms, so the loop stops after that long with nothing arriving,
  // not after that long in total.
  while (wait_readable(fd, timeout_ms) > 0) {
    const int64_t n = recv_some(fd, buf.data(), buf.size());
    if (n > 0) {
      r.bytes.append(buf.data(), static_cast<size_t>(n));
      continue;
    }
    // On a time-out or a failed wait, end and reset both stay false.
    r.end = n == 0;
    r.reset = n < 0 && last_error_was_reset();
    break;
  }
  return r;
}

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  // Fills from the last byte up while shifting v down: 0x01020304 gives the bytes 01 02 03 04.
  for (int i = 3; i >= 0; i--, v >>= 8) s[i] = static_cast<char>(v & 0xFF);
  return s;
}

std::string be64(int64_t v) {
  // The unsigned copy makes the shift logical and writes a negative value as two's complement: -1
  // gives eight 0xFF bytes.
  auto u = static_cast<uint64_t>(v);
  std::string s(8, '\0');
  for (int i = 7; i >= 0; i--, u >>= 8) s[i] = static_cast<char>(u & 0xFF);
  return s;
}

test_client::~test_client() { close_now(); }

void test_client::close_now() {
  close_fd(fd);
  // Resetting to NO_FD makes a second close, for example from the destructor, do nothing.
  fd = NO_FD;
}

bool test_client::connect_to(int port) { return prepare() && connect_prepared(port); }

bool test_client::prepare() {
  // Any earlier connection is closed first, so a client can be reconnected.
  close_now();
  fd = tcp_socket();
  return fd != NO_FD;
}

bool test_client::connect_prepared(int port) {
  if (fd == NO_FD) return false;
  if (!connect_loopback(fd, port)) {
    // On failure fd goes back to NO_FD, which later calls treat as "no socket".
    close_now();
    return false;
  }
  // Small test messages leave at once instead of being held back by Nagle's algorithm; the result
  // is not checked.
  set_nodelay_on(fd);
  return true;
}

int test_client::local_port() const { return local_port_of(fd); }

bool test_client::send_raw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const int64_t r = send_some(fd, bytes.data() + done, bytes.size() - done);
    // Both 0 and -1 stop with false, and any bytes already sent stay sent.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool test_client::send_code(int32_t code, bool little_endian) {
  std::string b = be32(static_cast<uint32_t>(code));
  // Reversing the big-endian bytes gives little-endian: 1 is sent as 01 00 00 00.
  if (little_endian) b = std::string(b.rbegin(), b.rend());
  return send_raw(b);
}

bool test_client::send_u32(uint32_t v) { return send_raw(be32(v)); }
bool test_client::send_i64(int64_t v) { return send_raw(be64(v)); }
bool test_client::send_string(const std::string& text) {
  // "ab" is sent as 00 00 00 02 61 62.
  return send_raw(be32(static_cast<uint32_t>(text.size())) + text);
}

std::optional<std::string> test_client::recv_exact(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // Each piece waits up to timeout_ms. A time-out, the end, or an error gives nullopt, and bytes
    // already read are discarded.
    if (wait_readable(fd, timeout_ms) <= 0) return std::nullopt;
    const int64_t got = recv_some(fd, out.data() + done, n - done);
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return out;
}

std::optional<std::string> test_client::recv_string() {
  const auto len = recv_exact(4);
  if (!len) return std::nullopt;
  uint32_t n = 0;
  // Big-endian: 00 00 01 00 reads as 256.
  for (unsigned char c : *len) n = (n << 8) | c;
  return recv_exact(n);
}

std::optional<int64_t> test_client::recv_i64() {
  const auto b = recv_exact(8);
  if (!b) return std::nullopt;
  uint64_t v = 0;
  for (unsigned char c : *b) v = (v << 8) | c;
  // Read as unsigned, then cast: eight 0xFF bytes give -1.
  return static_cast<int64_t>(v);
}

bool test_client::closed_by_peer() {
  if (wait_readable(fd, timeout_ms) <= 0) return false;
  char c;
  // If data comes first, this reads and consumes one byte and the result is false.
  const int64_t got = recv_some(fd, &c, 1);
  return got == 0 || (got < 0 && last_error_was_reset());
}

// Only a time-out counts as silence; data, the end or an error all give false.
bool test_client::silent_for(int ms) { return wait_readable(fd, ms) == 0; }

link_pair::link_pair() {
  EXPECT_EQ(plat_net_init(), 0);
  // Port 0 with a backlog of 16. The failures are recorded, and construction goes on.
  EXPECT_EQ(plat_tcp_listen("127.0.0.1", 0, 16, &listen_sock), 0);
  EXPECT_TRUE(peer.connect_to(plat_sock_port(listen_sock)));
  // Waits until the listening socket reports the pending connection before it is accepted.
  EXPECT_GE(plat_poll1(listen_sock, PLAT_POLL_READ, 5000), 1);
  sock = plat_accept(listen_sock);
  EXPECT_NE(sock, PLAT_NO_SOCKET);
}

link_pair::~link_pair() {
  // The accepted end is closed before the listening socket.
  plat_sock_close(sock);
  plat_sock_close(listen_sock);
}
