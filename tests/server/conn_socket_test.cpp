// SPDX-License-Identifier: MIT
// How a connection's socket is closed when its session ends, seen from the client over a
// real loopback connection: reset when the client stopped taking a reply, in order (every
// reply sent before, then the end) when the session ended any other way.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "server/vorn3s.h"
#include "session/wire.h"
#include "support/fixture.h"
#include "support/sockets.h"
#include "support/test_client.h"

namespace {

// Polls `done` until it holds or 10 s have passed.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A reply that the server's queue takes whole even when the client reads nothing: the
// session goes on to its next action.
constexpr uint32_t SMALL = 96 * 1024;

// A server with one 8 MiB file, and a client with a small receive buffer that has opened
// it: what the client does not read stays in the server's queue.
struct opened {
  temp_tree tree;
  std::unique_ptr<test_server> srv;
  test_client c;
  explicit opened(const char* read_timeout_ms) {
    EXPECT_EQ(vorn3s_config("read_timeout_ms", read_timeout_ms), 0);
    tree.write_size("Movies/film.mkv", 8 << 20);
    srv = std::make_unique<test_server>(std::initializer_list<std::string>{tree.path("Movies")});
    EXPECT_TRUE(c.prepare());
    EXPECT_TRUE(set_buffer_sizes(c.fd, 0, 16 * 1024));
    EXPECT_TRUE(c.connect_prepared(srv->port));
    // Its session runs: from here on, a count of 0 means that it has ended.
    EXPECT_TRUE(eventually([] { return vorn3s_connection_count() == 1; }));
    EXPECT_TRUE(c.send_code(ACT_OPENFILE));
    EXPECT_TRUE(c.send_string(R"({"FullName":"Movies/film.mkv"})"));
  }
  bool seekread(uint32_t count) { return c.send_code(ACT_SEEKREAD) && c.send_u32(count) && c.send_i64(0); }
};

}  // namespace

// The reply waits read_timeout_ms for a client that takes nothing and the session ends:
// what is still queued is dropped at once rather than left to the system.
TEST(conn_socket, a_reply_that_times_out_is_dropped_with_a_reset) {
  opened o("1000");
  ASSERT_TRUE(o.seekread(4 << 20));
  ASSERT_TRUE(eventually([] { return vorn3s_connection_count() == 0; }));
  const test_client::rest d = o.c.read_to_end();
  if (ON_WINDOWS) {
    EXPECT_TRUE(d.reset || d.end);  // Wine reports the reset as the end
  } else {
    EXPECT_TRUE(d.reset);
    EXPECT_FALSE(d.end);
  }
  EXPECT_LT(d.bytes.size(), 4u << 20);
}

// End right behind a reply that the client reads only later: it still gets the whole
// reply, then the end.
TEST(conn_socket, an_end_behind_an_unread_reply_still_delivers_it_whole) {
  opened o("30000");
  ASSERT_TRUE(o.seekread(SMALL));
  ASSERT_TRUE(o.c.send_code(ACT_END));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const test_client::rest d = o.c.read_to_end();
  EXPECT_TRUE(d.end);
  EXPECT_EQ(d.bytes, pattern_bytes(0, SMALL));
  EXPECT_TRUE(eventually([] { return vorn3s_connection_count() == 0; }));
}

// A client that ends its side, then goes without reading the last reply, resets the
// connection itself: its thread does not wait for a queue that nobody will take.
TEST(conn_socket, a_client_that_leaves_a_reply_unread_is_let_go_at_once) {
  opened o("30000");
  ASSERT_TRUE(o.seekread(SMALL));
  ASSERT_TRUE(shutdown_send(o.c.fd));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  o.c.close_now();
  EXPECT_TRUE(eventually([] { return vorn3s_connection_count() == 0; }));
}

#if !defined(_WIN32)  // Windows does not tell what is still queued; its close is the system's
// A queue that the client never takes after its End is given read_timeout_ms, then
// dropped: it does not outlive the session with nobody counting it.
TEST(conn_socket, an_orderly_end_never_taken_is_dropped_after_the_read_time_out) {
  opened o("2000");
  ASSERT_TRUE(o.seekread(SMALL));
  ASSERT_TRUE(o.c.send_code(ACT_END));
  // The connection still counts while its queue waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(vorn3s_connection_count(), 1);
  ASSERT_TRUE(eventually([] { return vorn3s_connection_count() == 0; }));
  const test_client::rest d = o.c.read_to_end();
  EXPECT_TRUE(d.reset);
  EXPECT_LT(d.bytes.size(), SMALL);
}
#endif
