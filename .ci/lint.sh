#!/usr/bin/env bash
# The format gate (clang-format over every C++ file in the repository) and clang-tidy with the
# repository's .clang-tidy over every source file, using the compile commands of a configured
# build (default build/, as scripts/test.sh leaves it; generated sources are not checked).
# --format-only stops after the format gate, which takes seconds where clang-tidy takes minutes.
#
#   .ci/lint.sh [--format-only] [build directory]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
format_only=no
[ "${1:-}" = --format-only ] && { format_only=yes; shift; }
build=${1:-build}

need=()
tools=(clang-format clang-tidy)
[ $format_only = yes ] && tools=(clang-format)
for pkg in "${tools[@]}"; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
if ((${#need[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi

echo "=== clang-format"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files as formatted"
[ $format_only = no ] || exit 0

echo "=== clang-tidy"
[ -f "$build/compile_commands.json" ] || {
  echo "lint.sh: no $build/compile_commands.json; configure a build first" >&2
  exit 1
}
# Only our own sources; the compile commands were written for GCC, whose warning options clang
# may not know.
# -Wthread-safety checks the locks of what a run's workers share (core/base/ThreadSafety.h).
run-clang-tidy -quiet -p "$build" -j"$(nproc)" -extra-arg=-Wno-unknown-warning-option \
  -extra-arg=-Wthread-safety \
  "^$root/(app|bench|console|core|dialogs|entry|res|tests)/" >"$build/clang-tidy.log" 2>&1 ||
  status=$?
# Without the terminal colours, each finding once.
sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error): ' |
  sed "s|^$root/||" | sort -u || true
if [ "${status:-0}" != 0 ]; then
  echo "clang-tidy: errors above (full output in $build/clang-tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: no errors"
