#!/usr/bin/env bash
# mirevo killed with SIGKILL in the middle of a run, at random moments and at exact system calls.
# Afterwards every file must hold its original content or exactly the result of the whole pair
# chain: none missing, truncated, mixed or with only some of the pairs applied, and nothing added
# to the tree.
. "$(dirname "$0")/lib.sh"
enter_mount_namespace "$@"

RANDOM_KILLS=${MIREVO_FAULTS_KILLS:-50}
# The 3 MB file streams on the helper threads, as a far larger one would.
export MIREVO_THREADED_FROM=2000000

# Three chained pairs: each later pair also rewrites what the earlier ones produced.
write_pairs() { printf 'alpha betabeta\nbeta gam\ngam deltadelta\n' >"$1"; }
# apply_pair K FILE...: the K-th pair applied to the files in place.
apply_pair() {
  local k=$1
  shift
  case $k in
    1) sed -i 's/alpha/betabeta/g' "$@" ;;
    2) sed -i 's/beta/gam/g' "$@" ;;
    3) sed -i 's/gam/deltadelta/g' "$@" ;;
  esac
}

# make_tree DIR COUNT: COUNT files that differ from each other; every 100th is 300 KB and the
# first is 3 MB, so kills also land inside long rewrites and the threaded one.
make_tree() {
  local dir=$1 count=$2 i
  mkdir -p "$dir"
  text_of 3000000 >"$W/big"
  text_of 300000 >"$W/medium"
  for ((i = 0; i < count; i++)); do
    {
      printf 'file %d alpha\n' "$i"
      if ((i == 0)); then
        cat "$W/big"
      elif ((i % 100 == 1)); then
        cat "$W/medium"
      else
        printf 'alpha beta gamma %d\n' "$i"
      fi
    } >"$dir/f$i.txt"
  done
}

# allowed_hashes DIR: "name hash" lines for the contents each file may hold after a kill: the old
# one and the one with every pair applied.
allowed_hashes() {
  local dir=$1 k
  rm -rf "$W/stage" && cp -a "$dir" "$W/stage"
  (cd "$W/stage" && md5sum -- *)
  for k in 1 2 3; do apply_pair "$k" "$W/stage"/*; done
  (cd "$W/stage" && md5sum -- *)
}

# check_tree DIR ALLOWED COUNT [TEMPLATE]: every file in DIR is old or holds the whole chain's
# result, and nothing else is there. With TEMPLATE, DIR is a farm of hard links to it: a file the
# run has not replaced is still the template's own (a rewrite makes a new file), so only the others
# are hashed, and check_template checks the template itself.
check_tree() {
  local dir=$1 allowed=$2 count=$3 template=${4:-}
  local have extra
  # A kill between the move of the new file beside its target and its rename over the target
  # leaves it there under its private name, complete; the walk never takes such a file.
  extra=$(ls -A "$dir" | grep -v '^f[0-9]*\.txt$')
  [ -z "$extra" ] || [[ "$extra" == .mirevo-new-?????? ]] ||
    fail "the tree holds more than the targets and one file beside them: $(echo "$extra" | head)"
  have=$(ls -A "$dir" | grep -c '^f[0-9]*\.txt$')
  [ "$have" -eq "$count" ] || fail "the tree holds $have targets, expected $count"
  if [ -n "$template" ]; then
    # "inode name" of the template, then "inode links name" of the tree: a linked file must be the
    # template's file of its own name; the others are listed for hashing.
    { find "$template" -mindepth 1 -maxdepth 1 -printf '%i %f\n'; echo; find "$dir" -mindepth 1 -maxdepth 1 -printf '%i %n %f\n'; } |
      awk 'NF == 0 { tree = 1; next }
        !tree { inode[$2] = $1; next }
        $2 == 1 { print $3 > "/dev/stderr"; next }
        inode[$3] != $1 { print $3; bad = 1 }
        END { exit bad }' 2>"$W/replaced" >"$W/bad" ||
      fail "files linked to another's content: $(head -5 "$W/bad" | tr '\n' ' ')"
  else
    ls -A "$dir" >"$W/replaced"
  fi
  (cd "$dir" && tr '\n' '\0' <"$W/replaced" | xargs -0 -r md5sum --) | awk '
    NR == FNR { ok[$2 " " $1] = 1; any[$1] = 1; next }
    $2 ~ /^\.mirevo-new-/ { if (!($1 in any)) { print $2; bad = 1 }; next }
    !(($2 " " $1) in ok) { print $2; bad = 1 }
    END { exit bad }' "$allowed" - >"$W/bad" ||
    fail "files neither old nor the result of the whole chain: $(head -5 "$W/bad" | tr '\n' ' ')"
}

# check_template TEMPLATE SUMS: the template still holds what it held, so no run wrote into a
# target it shares with the template.
check_template() {
  (cd "$1" && md5sum --quiet -c "$2") >"$W/bad" 2>&1 ||
    fail "a run wrote into a target instead of replacing it: $(head -5 "$W/bad" | tr '\n' ' ')"
}

# The runs go ten times faster on a tmpfs, where one is possible; the working directory lies on
# the same file system as the tree.
use_fast_tree() {
  [ "${MIREVO_FAULTS_NS:-}" = 1 ] || return 0
  mount_tmpfs "$W/fast" 512m
  mkdir "$W/fast/cwd" "$W/fast/tree"
  cd "$W/fast/cwd" || fail "cannot enter the tmpfs"
  TREE=$W/fast/tree
}

random_kills_case() {
  local count=500
  TREE=$W/tree
  use_fast_tree
  # On the tree's own file system, so that each run's tree is a farm of hard links to it.
  local template=$TREE/template
  make_tree "$template" "$count"
  (cd "$template" && md5sum -- *) >"$W/template.md5"
  allowed_hashes "$template" | awk '{ print $1, $2 }' >"$W/allowed"
  write_pairs pairs.txt
  # How long one whole run takes, to spread the kills over it.
  cp -al "$template" "$TREE/t"
  local start end
  start=$(date +%s%N)
  "$MIREVO" --console "$TREE/t/*.txt" pairs.txt </dev/null >/dev/null 2>&1 || fail "the full run failed"
  end=$(date +%s%N)
  local span=$(((end - start) / 1000000 + 1))
  check_tree "$TREE/t" "$W/allowed" "$count" "$template"
  local run killed=0 status
  for ((run = 0; run < RANDOM_KILLS; run++)); do
    rm -rf "$TREE/t" "$TEMP_NAME"
    cp -al "$template" "$TREE/t"
    "$MIREVO" --console "$TREE/t/*.txt" pairs.txt </dev/null >/dev/null 2>&1 &
    local pid=$!
    sleep "$(awk -v s="$span" -v r="$RANDOM" 'BEGIN { printf "%.3f", s * (r / 32768) / 1000 }')"
    kill -9 "$pid" 2>/dev/null
    # The shell's own report of the kill is not wanted in the test log.
    { wait "$pid"; } 2>/dev/null
    status=$?
    [ "$status" -eq 137 ] && killed=$((killed + 1))
    check_tree "$TREE/t" "$W/allowed" "$count" "$template"
  done
  check_template "$template" "$W/template.md5"
  note "$killed of $RANDOM_KILLS runs killed before they ended (a run takes about $span ms)"
  ((killed > 0)) || fail "no run was killed: the runs end too fast to test"
}

# Killed at the n-th call of a kind: the rename that puts a file in place, or a write.
exact_kill_case() {
  local path=$1 inject=$2
  need_strace
  local count=30
  make_tree "$W/tree/t" "$count"
  allowed_hashes "$W/tree/t" | awk '{ print $1, $2 }' >"$W/allowed"
  write_pairs pairs.txt
  [ "$path" = temp ] && path=$(temp_trace_path)
  strace_prefix "$path" "$inject"
  run_mirevo "${STRACE[@]}" -- "$W/tree/t/*.txt" pairs.txt 2>/dev/null
  expect_status 137
  check_tree "$W/tree/t" "$W/allowed" "$count"
}

# Killed while the new content is copied beside a target on another file system: the target is
# intact, the temporary file complete, and the hidden copy is the only thing left in the tree.
kill_during_copy_across_case() {
  need_mounts
  need_strace
  mount_tmpfs "$W/tree" 64m
  text_of 3000000 >"$W/tree/t.txt"
  cp "$W/tree/t.txt" "$W/old"
  replaced "$W/old" alpha ALPHA-GROWS-LONGER >"$W/new"
  echo 'alpha ALPHA-GROWS-LONGER' >pairs.txt
  # The copy reads the temporary file back with pread: killed at its second block.
  strace_prefix "$W/cwd/$TEMP_NAME" pread64:signal=KILL:when=2
  run_mirevo "${STRACE[@]}" -- "$W/tree/t.txt" pairs.txt 2>/dev/null
  expect_status 137
  expect_same "$W/tree/t.txt" "$W/old"
  expect_temp complete "$W/new"
  local left
  left=$(ls -A "$W/tree" | grep -v '^t\.txt$')
  [[ "$left" == .mirevo-new-?????? ]] || fail "the tree holds [$left] besides the target"
}

# leftover_after_kill COUNT: COUNT files in $W/tree/t (and in $W/done as the whole chain makes
# them), and a run killed between the link of the second file's new content beside it and the
# rename over it; sets LEFT to that hidden file.
leftover_after_kill() {
  local count=$1 k
  need_strace
  make_tree "$W/tree/t" "$count"
  allowed_hashes "$W/tree/t" | awk '{ print $1, $2 }' >"$W/allowed"
  cp -a "$W/tree/t" "$W/done"
  for k in 1 2 3; do apply_pair "$k" "$W/done"/*; done
  write_pairs pairs.txt
  strace_prefix - renameat:signal=KILL:when=2
  run_mirevo "${STRACE[@]}" -- "$W/tree/t/*.txt" pairs.txt 2>/dev/null
  expect_status 137
  check_tree "$W/tree/t" "$W/allowed" "$count"
  LEFT=$(cd "$W/tree/t" && ls -A | grep '^\.mirevo-new-')
  [ -n "$LEFT" ] || fail "the kill left nothing beside a target"
  LEFT=$W/tree/t/$LEFT
}

# The next run from the same directory takes the hidden file back, says so once, and does the
# job; the run after it has nothing to say.
leftover_taken_back_case() {
  leftover_after_kill 5
  run_mirevo "$W/tree/t/*.txt" pairs.txt
  expect_status 0
  expect_message "took back '$LEFT', which a mirevo run that was killed left beside"
  [ "$(grep -c 'took back' "$W/err")" -eq 1 ] || fail "the leftover was told of more than once"
  [ ! -e "$LEFT" ] || fail "the leftover is still there"
  diff -r "$W/tree/t" "$W/done" >/dev/null || fail "the tree is not the whole chain's result"
  expect_entries . pairs.txt
  run_mirevo "$W/tree/t/*.txt" pairs.txt
  ! grep -q "mirevo-new" "$W/err" || fail "the run after it still told of it: $(cat "$W/err")"
}

# A leftover that changed after the kill is not the run's to remove: it is named, with what to do.
changed_leftover_case() {
  leftover_after_kill 5
  echo 'an edit' >>"$LEFT"
  run_mirevo "$W/tree/t/*.txt" pairs.txt
  expect_status 0
  expect_message "'$LEFT', which a mirevo run that was killed left beside" \
    "was not taken back: it changed after that run" "look at the hidden file, then remove it"
  [ "$(grep -c 'mirevo-new' "$W/err")" -eq 1 ] || fail "the leftover was named more than once"
  [ -e "$LEFT" ] || fail "the changed leftover was removed"
}

# A run from another directory has no journal that names it: the walk meets it and names it,
# removing nothing; back in the first directory it is taken back.
leftover_met_by_another_run_case() {
  leftover_after_kill 5
  mkdir "$W/other"
  cd "$W/other" || fail "cannot enter another directory"
  run_mirevo "$W/tree/t/*.txt" "$W/cwd/pairs.txt"
  cd "$W/cwd" || fail "cannot go back"
  expect_status 0
  expect_message "'$LEFT' is a file a mirevo run makes beside a target" "no run from this directory recorded it"
  [ -e "$LEFT" ] || fail "a run from another directory removed the leftover"
  run_mirevo "$W/tree/t/*.txt" pairs.txt
  expect_message "took back '$LEFT'"
  [ ! -e "$LEFT" ] || fail "the leftover is still there"
}

run_case random-kills-over-500-files random_kills_case
run_case kill-during-copy-across kill_during_copy_across_case
for n in 1 2 3 4 15 30; do
  run_case "kill-at-rename-$n" exact_kill_case - "renameat:signal=KILL:when=$n"
done
# strace counts each thread's calls on its own: with many files in flight the writes are shared
# among the workers, so the n-th write of the run comes about as a worker's n/(2 jobs)-th.
jobs=${MIREVO_FAULTS_JOBS:-1}
for n in 1 2 7 30; do
  run_case "kill-at-write-$n" exact_kill_case temp "write:signal=KILL:when=$(((n + 2 * jobs - 1) / (2 * jobs)))"
done

run_case leftover-taken-back-by-the-next-run leftover_taken_back_case
run_case changed-leftover-is-named changed_leftover_case
run_case leftover-met-by-a-run-from-elsewhere leftover_met_by_another_run_case

finish
