#!/usr/bin/env bash
# Hostile trees and pair files: links of every kind, special files, odd names, unreadable and
# looping directories, paths longer than the system allows. Nothing may hang, only regular files
# inside the tree are rewritten (each exactly once), and nothing outside it is touched.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

# The pair doubles every "x", so a file rewritten twice would show it.
doubling_pairs() { echo 'x xx' >pairs.txt; }

expect_untouched() {
  local f
  for f; do
    [ "$(cat -- "$f")" = x ] || fail "'$f' was changed"
  done
}

# A listing of the tree (types, link targets, names) without the contents.
shape_of() { (cd "$1" && find . -printf '%y %l %p\n' 2>/dev/null | LC_ALL=C sort); }

hostile_tree_case() {
  need_root # device nodes
  local t=$W/tree long
  long=$(printf 'n%.0s' $(seq 251)).txt
  mkdir -p "$W/outside/dir" "$t/sub/deeper" "$t/.hidden"
  echo x >"$W/outside/victim.txt"
  echo x >"$W/outside/dir/victim.txt"
  local names=(plain.txt 'with space.txt' $'new\nline.txt' -leading-dash.txt $'bad\xff\xfeutf8.txt'
    "$long" $'\e[31mred.txt' sub/s.txt sub/deeper/d.txt)
  local n
  for n in "${names[@]}"; do echo x >"$t/$n"; done
  echo x >"$t/.hidden/h.txt"
  ln -s "$W/outside/victim.txt" "$t/link-to-file.txt"
  ln -s "$W/outside/dir" "$t/link-to-dir"
  ln -s "$W/outside/dir" "$t/link-to-dir.txt"
  ln -s .. "$t/sub/link-to-parent"
  ln -s "$t" "$t/sub/deeper/link-to-top"
  ln -s "$W/nowhere" "$t/dangling.txt"
  ln -s loop2.txt "$t/loop1.txt"
  ln -s loop1.txt "$t/loop2.txt"
  ln -s self.txt "$t/self.txt"
  mkfifo "$t/fifo.txt"
  mknod "$t/null.txt" c 1 3
  if command -v python3 >/dev/null; then
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$t/socket.txt"
  else
    note "no python3: no socket in the tree"
  fi
  doubling_pairs
  local before
  before=$(shape_of "$t")
  run_mirevo timeout 60 -- "$t/*.txt" pairs.txt -r
  expect_status 0
  [ "$(shape_of "$t")" = "$before" ] || fail "the tree changed shape: $(diff <(echo "$before") <(shape_of "$t") | head)"
  for n in "${names[@]}"; do expect_rewritten_once "$t/$n"; done
  expect_untouched "$t/.hidden/h.txt" "$W/outside/victim.txt" "$W/outside/dir/victim.txt"
  expect_entries . pairs.txt
}

bind_loop_case() {
  need_mounts
  mkdir -p "$W/tree/a/loop"
  echo x >"$W/tree/top.txt"
  echo x >"$W/tree/a/inner.txt"
  mount --bind "$W/tree" "$W/tree/a/loop" || skip "cannot bind-mount"
  doubling_pairs
  run_mirevo timeout 60 -- "$W/tree/*.txt" pairs.txt -r
  expect_status 0
  expect_rewritten_once "$W/tree/top.txt" "$W/tree/a/inner.txt"
}

unreadable_directory_case() {
  need_other_user
  mkdir -p "$W/tree/closed" "$W/tree/open"
  echo x >"$W/tree/top.txt"
  echo x >"$W/tree/open/o.txt"
  echo x >"$W/tree/closed/c.txt"
  doubling_pairs
  chown -R 65534:65534 "$W/tree" "$W/cwd"
  chmod 000 "$W/tree/closed"
  run_mirevo timeout 60 "${AS_NOBODY[@]}" -- "$W/tree/*.txt" pairs.txt -r
  expect_status 0
  # Named once, at the end, not passed over in silence.
  expect_message "warning: 1 directory could not be read" "  $W/tree/closed"
  [ "$(grep -c closed "$W/err")" -eq 1 ] || fail "the directory is named more than once: $(cat "$W/err")"
  chmod 755 "$W/tree/closed"
  expect_rewritten_once "$W/tree/top.txt" "$W/tree/open/o.txt"
  expect_untouched "$W/tree/closed/c.txt"
}

# Files beyond 4,096 bytes of path are reached one directory at a time, like all others.
long_path_case() {
  local level component
  component=$(printf 'd%.0s' $(seq 200))
  echo x >"$W/tree/top.txt"
  (
    cd "$W/tree" || exit 1
    for level in $(seq 25); do
      mkdir "$component" && cd "$component" || exit 1
      echo x >f.txt
    done
  ) || fail "cannot build the deep tree"
  doubling_pairs
  run_mirevo timeout 120 -- "$W/tree/*.txt" pairs.txt -r
  expect_status 0
  expect_rewritten_once "$W/tree/top.txt" "$W/tree/$component/f.txt"
  (
    cd "$W/tree" || exit 1
    for level in $(seq 25); do cd "$component" || exit 1; done
    [ "$(cat f.txt)" = xx ] || exit 1
  ) || fail "the file beyond the path limit was not rewritten once"
}

# A failure message names the file with its control characters escaped.
escaped_name_case() {
  local name=$'\e]0;owned\a\e[2J.txt'
  echo x >"$W/tree/$name"
  chmod 444 "$W/tree/$name"
  [ "$(id -u)" -eq 0 ] || chmod 555 "$W/tree"
  doubling_pairs
  run_mirevo "$W/tree/*.txt" pairs.txt
  expect_status 1
  expect_message '\x1b]0;owned\x07\x1b[2J.txt'
  ! LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$W/err" || fail "a control character reached the output"
}

# On a terminal the progress line shows the names being rewritten, escaped the same way. The run
# is held at its rename, with the file in progress, until the line has shown its name.
terminal_progress_case() {
  need_tool script
  local name=$'\e]0;owned\a\e[2J.txt'
  echo x >"$W/tree/$name"
  doubling_pairs
  # script gives mirevo a terminal and copies what it writes there to its own output. The line is
  # drawn only on a terminal that TERM says understands escapes, and the caller's TERM may be
  # dumb or unset (a CI runner, a chroot, an editor's shell).
  TERM=xterm hold_command renameat,renameat2 script -qec \
    "$(printf '%q ' "$MIREVO" --console "$W/tree/*.txt" pairs.txt)" /dev/null
  # The name's end, escaped or not.
  wait_for_text "$W/out" '[2J.txt' || fail "the progress line never named the file: $(cat -v "$W/out")"
  release
  expect_status 0
  mv "$W/out" "$W/err"
  expect_message '\x1b]0;owned\x07\x1b[2J.txt' "done: 1 of 1 file,"
  ! LC_ALL=C grep -qF $'\e]0;owned' "$W/err" || fail "the name reached the terminal unescaped"
  expect_rewritten_once "$W/tree/$name"
}

# --- pair files -----------------------------------------------------------------------------------

# The pair file cannot be used: the parameter message, and status 2 without a terminal to ask on.
unusable_pairs_case() {
  local kind=$1
  echo x >"$W/tree/t.txt"
  case $kind in
    directory) mkdir pairs.txt ;;
    missing) ;;
  esac
  run_mirevo timeout 20 -- "$W/tree/t.txt" pairs.txt
  expect_status 2
  expect_message "Replace-String file does not exist." "cannot be opened for reading"
  expect_untouched "$W/tree/t.txt"
}

# A named pipe counts once it can be opened, and is read as its writer delivers: the writer opens
# it only after mirevo has, and writes in two parts with a pause between.
late_fifo_case() {
  echo x >"$W/tree/t.txt"
  mkfifo pairs.txt
  (
    exec 3>pairs.txt
    printf 'x ' >&3
    sleep 0.5
    printf 'xx\n' >&3
  ) &
  run_mirevo timeout 20 -- "$W/tree/t.txt" pairs.txt
  wait
  expect_status 0
  expect_rewritten_once "$W/tree/t.txt"
}

stdin_pairs_case() {
  echo x >"$W/tree/t.txt"
  echo 'x xx' | "$MIREVO" --console "$W/tree/t.txt" - >"$W/out" 2>"$W/err"
  RC=$?
  expect_status 0
  expect_rewritten_once "$W/tree/t.txt"
}

# pairs_content_case PAIRS-GENERATOR TARGET-CONTENT EXPECTED
pairs_content_case() {
  "$1" >pairs.txt
  printf '%b' "$2" >"$W/tree/t.txt"
  printf '%b' "$3" >"$W/expected"
  run_mirevo timeout 60 -- "$W/tree/t.txt" pairs.txt
  expect_status 0
  expect_same "$W/tree/t.txt" "$W/expected"
}
long_line_pairs() {
  printf 'A%.0s' $(seq 100000)
  printf ' B\nshort S\n'
}
nul_pairs() { printf 'alpha\0ignored omega\nbeta\0\ngamma G\0 H\n'; }
ctrl_z_pairs() { printf '\x1a'; }
long_line_target_case() {
  { printf 'x'; printf 'A%.0s' $(seq 100000); printf 'x short\n'; } >"$W/tree/t.txt"
  long_line_pairs >pairs.txt
  run_mirevo timeout 60 -- "$W/tree/t.txt" pairs.txt
  expect_status 0
  [ "$(cat "$W/tree/t.txt")" = 'xBx S' ] || fail "the 100,000-byte search string was not replaced whole"
}

# A pair file that never ends stops the run before any rewrite (status 1, a message that says
# what to do): past 1 GiB read, or past 1,000,000 pairs. The address-space limit keeps a reader
# without the pair limit from taking the machine's memory, and `timeout` one without the byte
# limit from spinning for ever. The pipes come on standard input, so their writer ends with
# mirevo however mirevo ends.
endless_pairs_case() {
  need_tool prlimit
  echo x >"$W/tree/t.txt"
  # A sanitizer's shadow memory alone is larger than the limit: time is the guard there.
  local limits=(prlimit --as=$((1 << 30)) timeout 60 "$MIREVO" --console "$W/tree/t.txt")
  sanitizer_build && limits=(timeout 120 "$MIREVO" --console "$W/tree/t.txt")
  case $1 in
    dev-zero) "${limits[@]}" /dev/zero </dev/null >"$W/out" 2>"$W/err" ;;
    nul-pipe) cat /dev/zero | "${limits[@]}" - >"$W/out" 2>"$W/err" ;;
    pair-pipe) yes 'x xx' | "${limits[@]}" - >"$W/out" 2>"$W/err" ;;
  esac
  RC=$?
  expect_status 1
  if [ "$1" = pair-pipe ]; then
    expect_message "cannot read '-': it holds more than 1,000,000 pairs"
  else
    expect_message "goes on past 1 GiB, the most a pair file may hold"
  fi
  expect_message "No file was changed."
  expect_untouched "$W/tree/t.txt"
}

# The limits themselves: exactly 1 GiB and exactly 1,000,000 pairs are taken, one byte or one
# pair more is not. No target matches, so a pair file that is taken ends in "no file matches".
# What follows a Ctrl-Z is never read, however long. Every input here ends, so no watchdog: on a
# machine busy many times over, one 1 GiB read took longer than the one it had (ctest's timeout
# still stops a hang).
pair_file_limits_case() {
  local none="$W/tree/none*.txt" taken="no file matches" refused
  truncate -s $((1 << 30)) pairs.txt # a hole: NUL bytes, no pair
  run_mirevo "$none" pairs.txt
  expect_status 1
  expect_message "$taken"
  truncate -s $(((1 << 30) + 1)) pairs.txt
  run_mirevo "$none" pairs.txt
  expect_status 1
  expect_message "cannot read 'pairs.txt': it goes on past 1 GiB"
  yes 'x xx' | head -n 1000000 >pairs.txt
  run_mirevo "$none" pairs.txt
  expect_status 1
  expect_message "$taken"
  printf 'x' >>pairs.txt # one more pair, without a line end
  run_mirevo "$none" pairs.txt
  expect_status 1
  refused="cannot read 'pairs.txt': it holds more than 1,000,000 pairs"
  expect_message "$refused" "split it and run mirevo once for each part"
  printf 'x xx\n\x1a' >pairs.txt
  truncate -s $((2 << 30)) pairs.txt
  echo x >"$W/tree/t.txt"
  run_mirevo "$W/tree/t.txt" pairs.txt
  expect_status 0
  expect_rewritten_once "$W/tree/t.txt"
}

run_case hostile-tree hostile_tree_case
run_case bind-mount-loop bind_loop_case
run_case unreadable-directory unreadable_directory_case
run_case paths-beyond-4096-bytes long_path_case
run_case control-characters-in-name escaped_name_case
run_case control-characters-on-terminal terminal_progress_case
run_case pair-file-is-directory unusable_pairs_case directory
run_case pair-file-is-fifo-whose-writer-comes-late late_fifo_case
run_case pair-file-is-standard-input stdin_pairs_case
run_case pair-file-missing unusable_pairs_case missing
run_case pair-file-100000-byte-line long_line_target_case
run_case pair-file-with-nul-bytes pairs_content_case nul_pairs 'alpha beta gamma\n' '  G\n'
run_case pair-file-only-ctrl-z pairs_content_case ctrl_z_pairs 'alpha\n' 'alpha\n'
run_case pair-file-is-dev-zero endless_pairs_case dev-zero
run_case pair-file-is-endless-pipe-of-nul-bytes endless_pairs_case nul-pipe
run_case pair-file-is-endless-pipe-of-pairs endless_pairs_case pair-pipe
run_case pair-file-limits pair_file_limits_case

finish
