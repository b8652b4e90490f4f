#!/usr/bin/env bash
# The desktop front end beside the terminal one: the same run over 10,000 small files with one
# pair, once with the progress window on Xvfb and once with --console, alternating, and the
# ratio of the medians (the goal is at most 1.15). Each file system is measured on its own:
# tmpfs (/dev/shm) and the disk ($TMPDIR when it is not tmpfs, else /var/tmp).
#
#   bench/desktop_vs_console.sh [path/to/mirevo] [rounds]
#
# The mirevo given must be built with the desktop front end (default: build/mirevo). A desktop
# run ends with its summary, which stays for exactly five seconds: those are taken off every
# desktop time here. Also shown: the fixed cost of each front end (a run of one file: start-up,
# the window's 200 ms start delay, exit) and the ratio of the run alone, without that cost.
set -euo pipefail

mirevo=$(realpath "${1:-build/mirevo}")
rounds=${2:-7}
files=10000

if [ -z "${MIREVO_BENCH_INNER:-}" ]; then
  for tool in xvfb-run xauth; do
    command -v "$tool" >/dev/null || { echo "needs $tool (Debian: xvfb xauth)" >&2; exit 1; }
  done
  export MIREVO_BENCH_INNER=1
  exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1024x768x24 -nolisten tcp -noreset" "$0" "$mirevo" "$rounds"
fi
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

now() { date +%s%N; }

# Seconds of one run of mirevo with the given arguments, in the current directory; a desktop
# run's (no --console) without its summary's five seconds.
summary_us=5000000
timed() {
  local start end less=0
  [ "$1" = --console ] || less=$summary_us
  start=$(now)
  "$mirevo" "$@" </dev/null >/dev/null 2>&1
  end=$(now)
  echo $(((end - start) / 1000 - less)) | awk '{ printf "%.4f\n", $1 / 1e6 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {
  local label=$1 base=$2
  local dir
  dir=$(mktemp -d "$base/mirevo-desktop-bench.XXXXXX")
  trap 'rm -rf "$dir"' RETURN
  cd "$dir"
  mkdir files
  for i in $(seq "$files"); do
    printf 'The colour of file %s, line one.\nAnd a second line without the word.\n' "$i" \
      >"files/f$i.txt"
  done
  echo 'colour color' >pairs.rep
  mkdir one
  cp files/f1.txt one/
  # The first rewrite changes the files; later ones rewrite them unchanged, the same work.
  "$mirevo" --console 'files/*.txt' pairs.rep </dev/null >/dev/null
  local desktop=() console=() desktopEmpty=() consoleEmpty=()
  for round in $(seq "$rounds"); do
    if ((round % 2)); then
      desktop+=("$(timed 'files/*.txt' pairs.rep)")
      console+=("$(timed --console 'files/*.txt' pairs.rep)")
    else
      console+=("$(timed --console 'files/*.txt' pairs.rep)")
      desktop+=("$(timed 'files/*.txt' pairs.rep)")
    fi
    desktopEmpty+=("$(timed 'one/*.txt' pairs.rep)")
    consoleEmpty+=("$(timed --console 'one/*.txt' pairs.rep)")
  done
  cd /
  local d c de ce
  d=$(printf '%s\n' "${desktop[@]}" | median)
  c=$(printf '%s\n' "${console[@]}" | median)
  de=$(printf '%s\n' "${desktopEmpty[@]}" | median)
  ce=$(printf '%s\n' "${consoleEmpty[@]}" | median)
  awk -v label="$label" -v d="$d" -v c="$c" -v de="$de" -v ce="$ce" 'BEGIN {
    printf "%-6s desktop %.3f s  console %.3f s  ratio %.2f  | fixed cost %.3f s / %.3f s  run alone ratio %.2f\n",
      label, d, c, d / c, de, ce, (d - de) / (c - ce)
  }'
}

echo "mirevo desktop vs --console: $files small files, one pair, median of $rounds alternating rounds"
measure tmpfs /dev/shm
disk=${TMPDIR:-/var/tmp}
if [ "$(stat -f -c %T "$disk")" = tmpfs ]; then disk=/var/tmp; fi
measure disk "$disk"
