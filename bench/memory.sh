#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The memory a server holds for replies that nobody reads: 100 clients each ask for one
# SeekRead of 64 MiB (max_read raised to it) and read nothing; the server's resident
# memory must stay under 150 MB. Builds the Release benchmark in build-release/ and runs it
# on 127.0.0.1; it ends by itself within a minute or two.
#
# usage: bench/memory.sh [CLIENTS [COUNT_MIB [LIMIT_MB [HOLD_S]]]]   (default 100 64 150 5)
set -euo pipefail
. "$(dirname "$0")/release_build.sh"
release_build vorn3s_memory_bench
exec "$build/bench/vorn3s_memory_bench" "${1:-100}" "${2:-64}" "${3:-150}" "${4:-5}"
