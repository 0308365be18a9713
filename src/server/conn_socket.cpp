// SPDX-License-Identifier: MIT
// The bound on what waits unsent for a connection, and the two ways its socket is closed.
#include "server/conn_socket.h"

// How often an orderly close looks again whether its client has taken the queue.
static constexpr int DRAIN_STEP_MS = 10;

void conn_socket_open(plat_socket s) { (void)plat_sock_bound_unsent(s, UNSENT_QUEUE_BYTES); }

// The client stopped taking replies, or the connection failed: nobody will read what is
// queued. An orderly close would hand it to the system, which keeps it, with no session
// and no connection counted, until the client reads or goes.
static bool ends_abortively(session_end why) {
  return why == session_end::idle_timeout || why == session_end::read_timeout ||
         why == session_end::transfer_failed;
}

void conn_socket_close(plat_socket s, session_end why, int drain_ms) {
  if (ends_abortively(why)) {
    plat_sock_abort(s);
    return;
  }
  // Nothing queued, or a system that does not tell: the plain orderly close.
  if (plat_sock_unsent(s) <= 0) {
    plat_sock_close(s);
    return;
  }
  // The end goes after what is queued. Meanwhile whatever the client still sends is read
  // and dropped: closing with unread bytes would reset the connection and lose the replies.
  plat_sock_end_send(s);
  const uint64_t until = plat_now_ms() + static_cast<uint64_t>(drain_ms);
  bool client_done = false;
  char sink[4096];
  while (plat_now_ms() < until) {
    if (client_done) {
      plat_sleep_ms(DRAIN_STEP_MS);
    } else if (plat_poll1(s, PLAT_POLL_READ, DRAIN_STEP_MS) > 0) {
      const int64_t n = plat_recv(s, sink, sizeof sink);
      client_done = n == 0;
      if (n == -1) break;  // reset by the client: the system has dropped the queue
    }
    if (plat_sock_unsent(s) <= 0) break;
  }
  if (plat_sock_unsent(s) > 0)
    plat_sock_abort(s);
  else
    plat_sock_close(s);
}
