#!/usr/bin/env bash
# Builds mirevo with its tests and runs them all; at the end, what was skipped and why (a tool
# that is missing, a privilege this user lacks), since ctest shows only a failed test's output.
# Arguments go to ctest: `scripts/test.sh -L unit` runs the quick part alone.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }
step "the Debian packages the build and the tests need"
./scripts/deps.sh --tests
step "configuring build/"
# shellcheck disable=SC2086
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIREVO_TESTS=ON -DMIREVO_DESKTOP=ON \
  ${MIREVO_CMAKE_FLAGS:-} >/dev/null
step "building on $(nproc) cores"
cmake --build build -j"$(nproc)"
step "running the tests"
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@" || status=$?

# The skips, from every test's output: a fault script's cases ("skip NAME: why"), the cases of the
# end-to-end scripts ("# SKIP why"), whole scripts ("SKIP: why") and GoogleTest's skips.
skips=$(awk '
  /^[0-9]+\/[0-9]+ Testing: / { test = $3; next }
  reason_next { reason = $0; reason_next = 0; next }
  /: Skipped$/ { reason_next = 1; next }
  /^\[  SKIPPED \] .*\([0-9]+ ms\)$/ { print "  " test ": " reason; next }
  /^skip [^ ]+: / { sub(/^skip [^ ]+: /, ""); cases[test ": " $0]++; next }
  /# SKIP / { sub(/.*# SKIP /, ""); print "  " test ": " $0; next }
  /^SKIP: / { sub(/^SKIP: /, ""); print "  " test ": " $0; next }
  END { for (k in cases) print "  " k " (" cases[k] (cases[k] == 1 ? " case)" : " cases)") }
' build/Testing/Temporary/LastTest.log 2>/dev/null | sort -u)
if [ -n "$skips" ]; then
  step "skipped, and why"
  echo "$skips"
fi
step "done, status $status"
exit "$status"
