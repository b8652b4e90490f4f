#!/usr/bin/env bash
# Builds mirevo and runs it on a scratch copy of examples/, showing the files before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
scratch=$(mktemp -d)
cp -r examples/. "$scratch"
cd "$scratch"
echo "== before"; head -- docs/*.txt docs/notes/*.txt
"$OLDPWD/build/mirevo" --console 'docs/*.txt' pairs.txt -r
echo "== after"; head -- docs/*.txt docs/notes/*.txt
echo "== the scratch copy is in $scratch"
