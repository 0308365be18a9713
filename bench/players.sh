#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Many players at once beside nginx, in one interleaved run: 300, 600 and 900 players at
# 3 MiB/s and 1000 at 3.5 MiB/s, each asking for 1 MiB at a random position whenever a
# player reading at that rate needs it. Builds the Release program and the benchmark tools
# in build-release/ and runs vorn3s_players, which prints per run and then as a table the
# replies, the latency percentiles, the late replies (stalls), and each server's CPU and
# resident memory. nginx is optional (apt-get install -y nginx-light).
#
# usage: bench/players.sh [OPTIONS]                      about 5 minutes
#        bench/players.sh --players 1000x3.5 --reps 5    one crowd, more runs
#        bench/players.sh --server before=OLD/PROGRAM    another build in the same run
#        bench/players.sh --raw                          the memory server beside them
# Every option of vorn3s_players passes through. Loopback only; every server is stopped
# by its id and every run ends by itself.
set -euo pipefail
. "$(dirname "$0")/release_build.sh"
release_build vorn3s_players vorn3s_raw_server
exec "$build/bench/vorn3s_players" --server "this=$build/$program" "$@"
