// SPDX-License-Identifier: MIT
// A connection's socket when its session starts and when it ends: what may wait unsent
// for one connection is bounded, and none of its queue outlives the session by more than
// the time a client has to take a reply.
#pragma once

#include "plat/plat.h"
#include "session/session.h"

// The most that waits unsent in the system's queue for one connection: what a client
// that stops reading pins there. Measured on loopback beside a bound on the whole queue
// (SO_SNDBUF): 300 slow readers hold 62 MiB here (158 MiB with a whole queue of 512 KiB),
// 1000 players at 3.5 MiB/s were never late in eight runs (a whole queue of 512 or 768
// KiB fell behind in five and two of them), and the throughput of long and short replies
// holds.
inline constexpr int UNSENT_QUEUE_BYTES = 128 * 1024;

// Bounds what waits unsent for a newly accepted socket.
void conn_socket_open(plat_socket s);

// Closes the socket of a session that ended for `why`; on the connection's thread, which
// this holds for at most `drain_ms`. A session that ended on a time-out or a failed
// transfer is reset: what is still queued is discarded. Any other end is orderly, so that
// the client reads every reply sent before it and then the end; a queue that the client
// has not taken within `drain_ms` is discarded then.
void conn_socket_close(plat_socket s, session_end why, int drain_ms);
