#!/usr/bin/env bash
# A sparse file of more than 4 GiB with an occurrence across the 4 GiB boundary and a marker near
# its end: offsets and sizes must not wrap at 32 bits. Needs about 5 GiB of free disk for the
# rewritten (no longer sparse) copy; skipped without it.
. "$(dirname "$0")/lib.sh"

large_file_case() {
  local gib=$((1 << 30))
  local size=$((4 * gib + 4096))
  local avail
  avail=$(df --output=avail -B1 "$W" | tail -1)
  ((avail > size + gib)) || skip "needs $(((size + gib) / gib + 1)) GiB free, $((avail / gib)) GiB there"
  local f=$W/cwd/big.bin
  truncate -s "$size" "$f" || skip "cannot make a sparse file"
  # "NEEDLE" starts 3 bytes before 4 GiB; "MARK" sits 10 bytes before the end.
  printf 'NEEDLE' | dd of="$f" bs=1 seek=$((4 * gib - 3)) conv=notrunc status=none
  printf 'MARK' | dd of="$f" bs=1 seek=$((size - 10)) conv=notrunc status=none
  echo 'NEEDLE pin' >pairs.txt
  # Its first 8 KiB are NUL bytes, which make a file binary: --binary takes it.
  run_mirevo --binary "$f" pairs.txt
  expect_status 0
  [ "$(stat -c %s "$f")" -eq $((size - 3)) ] || fail "size $(stat -c %s "$f"), expected $((size - 3))"
  [ "$(dd if="$f" bs=1 skip=$((4 * gib - 4)) count=5 status=none | od -An -c | tr -d ' ')" = '\0pin\0' ] ||
    fail "the occurrence across 4 GiB was not replaced in place"
  [ "$(dd if="$f" bs=1 skip=$((size - 13)) count=4 status=none)" = MARK ] ||
    fail "the bytes behind the occurrence moved wrongly"
  expect_temp absent /dev/null
}

run_case sparse-file-over-4-gib large_file_case

finish
