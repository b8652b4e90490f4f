#!/usr/bin/env bash
# One file under several names (hard links) among the targets. Each name is rewritten in its turn
# from the content the file had, as one file after another would: every name ends with the pairs
# applied once, whatever is in flight, and mirevo's own lock on one name is never taken for another
# program's. Each case runs with the variant's files in flight and with the default -j.
. "$(dirname "$0")/lib.sh"

expect_clean_run() {
  expect_status 0
  [ ! -s "$W/err" ] || fail "stderr: $(cat "$W/err")"
  expect_temp absent /dev/null
  local left
  left=$(find "$W/tree" -name '.mirevo-new-*')
  [ -z "$left" ] || fail "left beside: $left"
}

# Lays the tree for LAYOUT and runs mirevo (BINARY) on it: status 0, nothing said, each name
# doubled once (a name rewritten twice, or from what another name's rewrite wrote, holds more).
linked_run() {
  local layout=$1 binary=$2
  rm -rf "$W/tree" && mkdir -p "$W/tree/sub"
  local t=$W/tree names=()
  case $layout in
    # The example of a user: two names, nothing else.
    two)
      printf x >"$t/a.txt" && ln "$t/a.txt" "$t/b.txt"
      names=("$t/a.txt" "$t/b.txt")
      ;;
    # Four names among other files, and a second file with two names.
    many)
      local i
      for i in $(seq 20); do printf x >"$t/o$i.txt"; done
      printf x >"$t/a.txt"
      for i in 2 3 4; do ln "$t/a.txt" "$t/a$i.txt"; done
      ln "$t/o7.txt" "$t/o7-also.txt"
      names=("$t"/*.txt)
      ;;
    # Names in different directories, looked at by different workers.
    apart)
      local i
      for i in $(seq 70); do printf x >"$t/sub/s$i.txt"; done
      printf x >"$t/a.txt" && ln "$t/a.txt" "$t/sub/a.txt" && ln "$t/a.txt" "$t/sub/s70-a.txt"
      names=("$t"/*.txt "$t"/sub/*.txt)
      ;;
  esac
  echo 'x xx' >pairs.txt
  "$binary" --console -r "$t/*.txt" pairs.txt </dev/null >"$W/out" 2>"$W/err"
  RC=$?
  expect_clean_run
  expect_rewritten_once "${names[@]}"
}

linked_case() {
  linked_run "$1" "$MIREVO"
  linked_run "$1" "$MIREVO_FAULTS_BINARY"
}

# A dry run holds no name of the file for long, but with --diff it keeps each open until its turn:
# neither is refused, and each name counts its replacement.
linked_dry_run_case() {
  local t=$W/tree i
  for i in $(seq 70); do printf x >"$t/s$i.txt"; done
  ln "$t/s1.txt" "$t/s2-also.txt"
  mkdir "$t/sub" && ln "$t/s1.txt" "$t/sub/s1.txt"
  echo 'x xx' >pairs.txt
  local binary mode
  for binary in "$MIREVO" "$MIREVO_FAULTS_BINARY"; do
    for mode in --dry-run --diff; do
      "$binary" --console "$mode" -r "$t/*.txt" pairs.txt </dev/null >"$W/out" 2>"$W/err"
      RC=$?
      expect_status 0
      [ ! -s "$W/err" ] || fail "$mode: stderr: $(cat "$W/err")"
      if [ "$mode" = --dry-run ]; then
        grep -q '^72 replacements would be made in 72 files' "$W/out" ||
          fail "$mode: $(tail -1 "$W/out")"
      else
        [ "$(grep -c '^+xx$' "$W/out")" -eq 72 ] || fail "$mode: not every name in the diff"
      fi
    done
  done
}

run_case two-names linked_case two
run_case four-names-among-others linked_case many
run_case names-in-different-directories linked_case apart
run_case names-in-a-dry-run linked_dry_run_case

finish
