#!/bin/sh
# Side-by-side benchmarks: installs the peers, builds mirevo in Release and runs bench/bench.py.
#
#   bench/run.sh              every workload on tmpfs and on the disk; writes bench/RESULTS.md
#   bench/run.sh --smoke      tiny workloads on tmpfs, output check and one short round; prints
#                             the figures and leaves RESULTS.md alone
#   bench/run.sh --workloads 1,2 --fs tmpfs --tools cp,sed   a part of it
#
# Other options are passed to bench/bench.py (see bench/bench.py --help). BUILD_DIR picks the
# build directory (default: build-bench in the repository).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BUILD_DIR:-$repo/build-bench}

need=""
command -v hyperfine >/dev/null 2>&1 || need="$need hyperfine"
command -v sd >/dev/null 2>&1 || need="$need sd"
command -v rpl >/dev/null 2>&1 || need="$need rpl"
[ -x /usr/bin/time ] || need="$need time"
command -v python3 >/dev/null 2>&1 || need="$need python3"
command -v cmake >/dev/null 2>&1 || need="$need cmake g++"
if [ -n "$need" ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "[bench] installing:$need" >&2
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >&2
fi

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMIREVO_DESKTOP=OFF \
  -DMIREVO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target mirevo mirevo_stream_speed >/dev/null
cc -O2 -Wall -o "$build/rewrite_floor" "$here/peers/rewrite_floor.c"

BENCH_COMMAND="bench/run.sh${*:+ $*}" exec python3 "$here/bench.py" --mirevo "$build/mirevo" \
  --floor "$build/rewrite_floor" "$@"
