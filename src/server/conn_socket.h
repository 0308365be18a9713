// SPDX-License-Identifier: MIT
// A connection's socket when its session starts and when it ends: what the system may
// keep queued for one connection is bounded, and none of it outlives the session by more
// than the time a client has to take a reply.
#pragma once

#include "plat/plat.h"
#include "session/session.h"

// The most the system keeps for one connection's replies that its client has not taken
// yet, bookkeeping included. Measured on loopback: the throughput of long and short
// replies, one connection or four, holds from here up; a slow reader costs no more.
inline constexpr int SEND_QUEUE_BYTES = 512 * 1024;

// Bounds what the system queues for sending on a newly accepted socket.
void conn_socket_open(plat_socket s);

// Closes the socket of a session that ended for `why`; on the connection's thread, which
// this holds for at most `drain_ms`. A session that ended on a time-out or a failed
// transfer is reset: what is still queued is discarded. Any other end is orderly, so that
// the client reads every reply sent before it and then the end; a queue that the client
// has not taken within `drain_ms` is discarded then.
void conn_socket_close(plat_socket s, session_end why, int drain_ms);
