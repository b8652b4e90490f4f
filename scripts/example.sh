#!/usr/bin/env bash
# Builds mirevo and runs it on a scratch copy of examples/, showing the files before and after.
# It builds the program and its desktop module only: the tests are test.sh's, and so are the
# packages only they need.
set -euo pipefail
cd "$(dirname "$0")/.."
step() { printf '\n== %s (at %d s)\n' "$*" "$SECONDS"; }
step "the Debian packages the build needs"
./scripts/deps.sh --example
step "configuring build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIREVO_TESTS=OFF -DMIREVO_DESKTOP=ON >/dev/null
step "building mirevo on $(nproc) cores (a few minutes the first time)"
cmake --build build -j"$(nproc)"
scratch=$(mktemp -d)
cp -r examples/. "$scratch"
cd "$scratch"
step "before"
head -- docs/*.txt docs/notes/*.txt
step "mirevo --console 'docs/*.txt' pairs.txt -r"
"$OLDPWD/build/mirevo" --console 'docs/*.txt' pairs.txt -r
step "after"
head -- docs/*.txt docs/notes/*.txt
step "the scratch copy is in $scratch"
