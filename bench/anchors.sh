#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Throughput against two anchors on loopback, in one interleaved run: the loopback limit
# ("raw", a memory server sending from a mapping) and nginx serving the same 1 GiB file
# with Range requests, beside this server ("this"). Builds the Release program and the
# benchmark tools in build-release/ and runs vorn3s_anchors, which checks every reply
# against the file's known pattern and prints a table of medians with each server's CPU
# seconds per GB. nginx is optional (apt-get install -y nginx-light); without it the
# table has the other two.
#
# usage: bench/anchors.sh [OPTIONS]            10 to 20 minutes
#        bench/anchors.sh --reps 3 --secs 2    a shorter run
#        bench/anchors.sh --server before=OLD/PROGRAM   another build in the same run
# Every option of vorn3s_anchors passes through. Servers bind 127.0.0.1 only and are
# stopped by their ids; the file lives in /tmp/vorn3s-bench unless --work says otherwise.
set -euo pipefail
. "$(dirname "$0")/release_build.sh"
release_build vorn3s_anchors vorn3s_raw_server
exec "$build/bench/vorn3s_anchors" --server "this=$build/$program" "$@"
