#!/usr/bin/env bash
# The fault scripts that switch users, with the binary copied under a directory closed to others
# (mktemp's mode 0700), as a checkout in /root is: the other user must never need to reach it.
#
#   .ci/private-binary-faults.sh [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
cp "$build/bin/mirevo" "$private/"
mapfile -t scripts < <(grep -l need_other_user tests/faults/*_faults.sh)
for script in "${scripts[@]}"; do
  # As given, at the binary's own -j: a wrapper for -jN would run a copy from a directory open to
  # others.
  MIREVO_FAULTS_JOBS= MIREVO=$private/mirevo MIREVO_HOLD_AT_CALL=$PWD/$build/tests/faults/hold_at_call \
    bash "$script"
done
