// SPDX-License-Identifier: MIT
// What the system keeps for a connection: the bound on its send queue, the count of what
// is not yet taken, the two ways to close it, and the queue of connections that a
// listening socket holds before they are accepted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/plat.h"
#include "support/fixture.h"
#include "support/sockets.h"
#include "support/test_client.h"

namespace {

constexpr int BOUND = 128 * 1024;

// Sends to a peer that reads nothing until the socket stays full for 300 ms; the bytes
// the system took.
int64_t fill(plat_socket s) {
  const std::string block(64 * 1024, 'q');
  int64_t taken = 0;
  for (int i = 0; i < 4096; i++) {
    const int64_t r = plat_send(s, block.data(), block.size());
    if (r == -2 && plat_poll1(s, PLAT_POLL_WRITE, 300) > 0) continue;
    if (r <= 0) break;
    taken += r;
  }
  return taken;
}

}  // namespace

#if !defined(_WIN32)  // Windows sizes the queue by itself; the bound leaves it so
// Without the bound, the system lets a queue grow to megabytes for a peer that reads
// nothing (Linux: up to net.ipv4.tcp_wmem's maximum).
TEST(plat_send_queue, the_bound_holds_what_a_peer_that_reads_nothing_pins) {
  link_pair link;
  ASSERT_TRUE(set_buffer_sizes(link.peer.fd, 0, 16 * 1024));
  ASSERT_EQ(plat_sock_bound_unsent(link.sock, BOUND), 0);
  const int64_t taken = fill(link.sock);
  EXPECT_GT(taken, 0);
  // The bound and one send beyond it on this side, and the peer's own small buffer.
  EXPECT_LT(taken, 1024 * 1024);
  EXPECT_GT(plat_sock_unsent(link.sock), 0);
  EXPECT_LE(plat_sock_unsent(link.sock), BOUND + 64 * 1024);
}
#endif

TEST(plat_send_queue, an_abort_discards_the_queue_and_resets_the_peer) {
  link_pair link;
  ASSERT_TRUE(set_buffer_sizes(link.peer.fd, 0, 16 * 1024));
  ASSERT_EQ(plat_sock_bound_unsent(link.sock, BOUND), 0);
  const int64_t taken = fill(link.sock);
  plat_sock_abort(link.sock);
  link.sock = PLAT_NO_SOCKET;
  // What had reached the peer may still be read; the rest is gone, and so is the end.
  const test_client::rest d = link.peer.read_to_end();
  if (ON_WINDOWS) {
    EXPECT_TRUE(d.reset || d.end);  // Wine reports the reset as the end
  } else {
    EXPECT_TRUE(d.reset);
    EXPECT_FALSE(d.end);
  }
  EXPECT_LT(static_cast<int64_t>(d.bytes.size()), taken);
  plat_sock_abort(PLAT_NO_SOCKET);  // nothing happens
}

TEST(plat_send_queue, ending_the_send_side_delivers_the_queue_then_the_end) {
  link_pair link;
  ASSERT_TRUE(set_buffer_sizes(link.peer.fd, 0, 16 * 1024));
  const int64_t taken = fill(link.sock);
  plat_sock_end_send(link.sock);
  const test_client::rest d = link.peer.read_to_end();
  EXPECT_EQ(static_cast<int64_t>(d.bytes.size()), taken);
  EXPECT_TRUE(d.end);
#if !defined(_WIN32)
  // Everything taken, the end included: nothing is left to the system.
  for (int i = 0; i < 500 && plat_sock_unsent(link.sock) != 0; i++) plat_sleep_ms(10);
  EXPECT_EQ(plat_sock_unsent(link.sock), 0);
#endif
}

// Forty clients connect while nobody accepts: a backlog of 64 holds them all (one of 16
// would leave the later ones waiting for the system to try again, a second and more).
TEST(plat_send_queue, a_listen_backlog_holds_that_many_waiting_connections) {
  ASSERT_EQ(plat_net_init(), 0);
  plat_socket l = PLAT_NO_SOCKET;
  ASSERT_EQ(plat_tcp_listen("127.0.0.1", 0, 64, &l), 0);
  const int port = plat_sock_port(l);
  std::vector<test_client> waiting(40);
  int made = 0;
  for (auto& c : waiting) made += c.prepare() && connect_loopback_within(c.fd, port, 500);
  EXPECT_EQ(made, 40);
  int accepted = 0;
  for (plat_socket s; (s = plat_accept(l)) != PLAT_NO_SOCKET; accepted++) plat_sock_close(s);
  EXPECT_EQ(accepted, 40);
  plat_sock_close(l);
}
