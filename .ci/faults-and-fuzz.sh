#!/usr/bin/env bash
# CI, the hostile part: runs each fuzz target for a while, the whole test suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded code under ThreadSanitizer, and
# the fault-injection tests on the release build. Run as root on a fresh Debian machine (the fault tests mount file systems, use loop
# devices and switch users); as another user the cases that need root are skipped.
#
#   .ci/faults-and-fuzz.sh [seconds per fuzz target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${1:-60}
jobs=$(nproc)
out=${MIREVO_CI_BUILD_ROOT:-$PWD}

# --- tools ---------------------------------------------------------------------------------------
[ -x scripts/deps.sh ] && ./scripts/deps.sh --tests
packages=(build-essential cmake libgtest-dev libpcre2-dev clang strace e2fsprogs util-linux mount)
need=()
for pkg in "${packages[@]}"; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if ((${#need[@]})); then
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi
# The fuzzer and sanitizer run-time of the installed clang.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
if ! dpkg -s "libclang-rt-$clang_major-dev" >/dev/null 2>&1; then
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "libclang-rt-$clang_major-dev"
fi

desktop=OFF
[ -f dialogs/CMakeLists.txt ] && desktop=ON
step() { printf '\n=== %s (%ds)\n' "$*" "$SECONDS"; }

# --- fuzzing -------------------------------------------------------------------------------------
step "fuzz targets, $fuzz_seconds s each"
cmake -S . -B "$out/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMIREVO_FUZZ=ON -DMIREVO_DESKTOP=OFF -DMIREVO_WERROR=ON >/dev/null
targets=(command_line pair_file stream_replace rewrite regex)
cmake --build "$out/build-fuzz" -j"$jobs" --target "${targets[@]/#/fuzz_}"
work="$out/build-fuzz/fuzzing"
rm -rf "$work"
pids=()
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the checked-in seeds are only read.
  mkdir -p "$work/$target"
  "$out/build-fuzz/tests/fuzz/fuzz_$target" "$work/$target" "tests/fuzz/corpus/$target" \
    -max_total_time="$fuzz_seconds" -max_len=4096 -timeout=20 -rss_limit_mb=1024 \
    -artifact_prefix="$work/$target-" -print_final_stats=1 >"$work/$target.log" 2>&1 &
  pids+=($!)
done
fuzz_failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${targets[$i]}: $(grep -o 'Done [0-9]* runs' "$work/${targets[$i]}.log" || true)"
  else
    fuzz_failed=1
    echo "fuzz ${targets[$i]} FAILED; the input is kept as:"
    ls "$work/${targets[$i]}"-* 2>/dev/null || true
    tail -n 60 "$work/${targets[$i]}.log"
  fi
done
((fuzz_failed == 0)) || exit 1

# --- the seeded sweep ----------------------------------------------------------------------------
# Random rewrites around the engine's internal sizes, on the release build; a new seed each day,
# printed so that a failure can be run again.
sweep_seed=${MIREVO_SWEEP_SEED:-$(date +%Y%m%d)}
step "rewrite sweep, seed $sweep_seed"
if [ ! -x "$out/build/tests/mirevo_tests" ]; then
  cmake -S . -B "$out/build" -DCMAKE_BUILD_TYPE=Release -DMIREVO_WERROR=ON \
    -DMIREVO_DESKTOP="$desktop" >/dev/null
  cmake --build "$out/build" -j"$jobs" --target mirevo_tests
fi
(cd "$out/build/tests" && MIREVO_SWEEP_CASES=1500 MIREVO_SWEEP_SEED="$sweep_seed" \
  ./mirevo_tests --gtest_filter='RewriteSweepTest.*')

# --- sanitizers ----------------------------------------------------------------------------------
step "whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B "$out/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREVO_SANITIZE=ON \
  -DMIREVO_WERROR=ON -DMIREVO_DESKTOP="$desktop" >/dev/null
cmake --build "$out/build-asan" -j"$jobs"
# Fewer random kills than in the release run: the sanitized binary is slower, and what the kills
# test does not depend on it.
ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/.ci/lsan-suppressions.txt MIREVO_FAULTS_KILLS=10 ctest --test-dir "$out/build-asan" --output-on-failure -j"$jobs"

# --- threads -------------------------------------------------------------------------------------
# The stream's helper threads, the rewrite and the run; the
# preset says which tests (and builds in build-tsan/ of the source tree).
step "threaded code under ThreadSanitizer"
cmake --preset tsan -DMIREVO_DESKTOP="$desktop" >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs"

# --- fault injection on the release build --------------------------------------------------------
# .ci/thorough has just run them with the whole suite, and says so.
if [ "${MIREVO_CI_RELEASE_FAULTS_DONE:-0}" = 1 ]; then
  step "done"
  exit 0
fi
step "fault-injection tests on the release build"
cmake -S . -B "$out/build-faults" -DCMAKE_BUILD_TYPE=Release -DMIREVO_WERROR=ON \
  -DMIREVO_DESKTOP="$desktop" >/dev/null
cmake --build "$out/build-faults" -j"$jobs" --target mirevo
ctest --test-dir "$out/build-faults" -L faults --output-on-failure -j"$jobs"

step "done"
