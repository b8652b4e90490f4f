#!/usr/bin/env bash
# A pair chain is applied whole or not at all, and the helper threads of a large file's rewrite
# end cleanly whatever stops it: a full disk or a size limit while they work, or a signal early
# in the run. Each case is repeated, as the threads' shutdown is a race.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

REPEATS=${MIREVO_FAULTS_REPEATS:-80}
# These files stream on the helper threads, as far larger ones would.
export MIREVO_THREADED_FROM=2000000
SIGNALS=${MIREVO_FAULTS_SIGNALS:-120}

# dense_file SIZE FILE: "abc" every 8 bytes, so the pair "abc abcabc" grows the file by half.
dense_file() { yes 'abcxxxx' | head -c "$1" >"$2"; }

# dense_pairs RUN: the pair of the reports for even runs; for odd ones a chain of three, whose
# later pairs run on threads of their own.
dense_pairs() {
  if (($1 % 2 == 0)); then
    echo 'abc abcabc' >pairs.txt
  else
    printf 'abc abcabc
xx y
ay AY
' >pairs.txt
  fi
}
dense_new() {
  if (($1 % 2 == 0)); then
    sed 's/abc/abcabc/g' "$W/old"
  else
    sed 's/abc/abcabc/g; s/xx/y/g; s/ay/AY/g' "$W/old"
  fi
}

# fresh_target: the target of the next run, a hard link to $W/old: made at once whatever its
# size, and while the run has not replaced it, it is $W/old itself, which need not be compared.
# check_old_kept at the end finds a run that wrote into it.
fresh_target() {
  rm -f "$W/tree/t.txt"
  ln "$W/old" "$W/tree/t.txt"
}
replaced_target() { [ "$(stat -c %i "$W/tree/t.txt")" != "$(stat -c %i "$W/old")" ]; }
keep_old() { cp "$W/old" "$W/pristine"; }
check_old_kept() { expect_same "$W/old" "$W/pristine"; }

# expect_whole NEW: the target holds its old content or NEW exactly.
expect_whole() {
  replaced_target || return 0
  cmp -s -- "$W/tree/t.txt" "$W/old" || cmp -s -- "$W/tree/t.txt" "$1" ||
    fail "the target holds neither its old nor its new content"
}
expect_old() {
  replaced_target || return 0
  expect_same "$W/tree/t.txt" "$W/old"
}

size_limit_case() {
  need_tool prlimit
  dense_file $((16 << 20)) "$W/old"
  keep_old
  local run
  for ((run = 0; run < REPEATS; run++)); do
    dense_pairs "$run"
    fresh_target
    run_mirevo prlimit --fsize=$((64 << 10)) -- "$W/tree/t.txt" pairs.txt
    expect_status 1
    expect_message "cannot write the new content of" "File too large"
    expect_old
  done
  check_old_kept
}

disk_full_case() {
  need_mounts
  mount_tmpfs "$W/cwd" 4m
  cd "$W/cwd" || fail "cannot enter the tmpfs"
  dense_file $((16 << 20)) "$W/old"
  keep_old
  local run
  for ((run = 0; run < REPEATS; run++)); do
    dense_pairs "$run"
    fresh_target
    rm -f "$TEMP_NAME"
    run_mirevo "$W/tree/t.txt" pairs.txt
    expect_status 1
    expect_message "No space left on device"
    expect_old
  done
  check_old_kept
}

early_signal_case() {
  dense_file $((96 << 20)) "$W/old"
  keep_old
  dense_new 0 >"$W/new0"
  dense_new 1 >"$W/new1"
  local run signal pid
  for ((run = 0; run < SIGNALS; run++)); do
    dense_pairs "$run"
    fresh_target
    signal=INT
    ((run % 2)) && signal=TERM
    ${DEFAULT_SIGNALS[@]+"${DEFAULT_SIGNALS[@]}"} "$MIREVO" --console "$W/tree/t.txt" pairs.txt \
      </dev/null >"$W/out" 2>"$W/err" &
    pid=$!
    sleep "0.0$((run % 4 + 1))"
    kill -"$signal" "$pid" 2>/dev/null
    wait "$pid"
    RC=$?
    case $RC in
      0 | 130 | 143) ;;
      *) fail "run $run: status $RC after SIG$signal; stderr: $(head -c 2000 "$W/err")" ;;
    esac
    expect_whole "$W/new$((run % 2))"
  done
  check_old_kept
}

# The second pair's result overfills the working directory's file system: the file keeps its old
# content, never the first pair's result alone.
disk_full_in_chain_case() {
  need_mounts
  mount_tmpfs "$W/cwd" 64k
  cd "$W/cwd" || fail "cannot enter the tmpfs"
  text_of 56000 >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  printf 'alpha a\nbeta BETA-GROWS-MUCH-LONGER\n' >pairs.txt
  run_mirevo "$W/tree/t.txt" pairs.txt
  expect_status 1
  expect_message "No space left on device" "was not changed"
  expect_same "$W/tree/t.txt" "$W/old"
}

run_case size-limit-with-threads size_limit_case
run_case disk-full-with-threads disk_full_case
run_case early-signals-with-threads early_signal_case
run_case disk-full-in-the-middle-of-a-chain disk_full_in_chain_case

finish
