# shellcheck shell=bash
# What the end-to-end scripts share. Sourced after the script defines fail().

expect_content() {
  local actual
  actual=$(cat "$1")
  [ "$actual" = "$2" ] || fail "$1 holds '$actual', expected '$2'"
}

# COUNT files f1.txt.. holding "colour N", and a pair file that makes them "color N".
make_colour_files() {
  local i
  for i in $(seq "$1"); do printf 'colour %s\n' "$i" >"f$i.txt"; done
  printf 'colour color\n' >pairs.rep
}

# wait_until COMMAND...: runs COMMAND until it succeeds, for up to two minutes by the clock;
# status 1 if it never does. Every wait of the scripts is one: COMMAND tests a state that stays
# once reached (a window shown, a file changed), so the pause between tests misses nothing.
wait_until() {
  local end=$((SECONDS + 120))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

colour_files_done() { [ "$(cat "f$1.txt")" = "color $1" ] && [ "$(cat f1.txt)" = 'color 1' ]; }
first_file_changed() { grep -q '^color ' f*.txt 2>/dev/null; }

# Waits for a run over make_colour_files COUNT to have rewritten every file, then checks the
# first and the last.
wait_colour_files_done() {
  wait_until colour_files_done "$1" || true
  expect_content f1.txt 'color 1'
  expect_content "f$1.txt" "color $1"
}

# Waits until a run over make_colour_files has changed a file: the run works, and a stop now
# has something to tell.
wait_first_change() {
  wait_until first_file_changed || fail "no file was changed in two minutes"
}

# After a run of make_colour_files COUNT was stopped by HOW: every file old or new, some still
# old, no temporary file left. Puts the number of files left old into $untouched.
expect_stopped_whole() {
  local count=$1 how=$2 i content left
  untouched=0
  for i in $(seq "$count"); do
    content=$(cat "f$i.txt")
    case "$content" in
      "colour $i") untouched=$((untouched + 1)) ;;
      "color $i") ;;
      *) fail "f$i.txt holds '$content'" ;;
    esac
  done
  [ "$untouched" -gt 0 ] || fail "every file was rewritten: $how did not stop the run"
  left=$(find . -name "mirevo temporary file*" -o -name ".mirevo-new-*")
  [ -z "$left" ] || fail "a temporary file was left: $left"
}
