# SPDX-License-Identifier: MIT
# Sourced by the benchmark scripts: builds the Release program and the named benchmark
# tools in build-release/ (BUILD_DIR names another folder), and sets `build` to that
# folder and `program` to the console program's name.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-release}
program=quorvane-tessaline-vorn-v3-tcp-media-server

release_build() {
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN3S_TESTS=OFF -DVORN3S_BENCH=ON \
    -DVORN3S_SANITIZE=OFF -DVORN3S_TSAN=OFF -DVORN3S_WERROR=OFF >/dev/null
  cmake --build "$build" -j 2 --target "$program" "$@" >/dev/null
}
