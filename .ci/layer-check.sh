#!/usr/bin/env bash
# The layers the build enforces, proved on a scratch copy of the tree: the setup layer builds as
# it is, and with an include of the run layer above it added, it fails on that include. Building
# one small layer (base and setup) keeps it cheap.
set -euo pipefail
cd "$(dirname "$0")/.."
upward=core/run/RunReplacement.h
planted=core/setup/FileList.cpp
test -f "$upward" && test -f "$planted"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src"
tar --exclude='./build*' --exclude=./.git --exclude=./dist -cf - . | tar -xf - -C "$scratch/src"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$scratch/src" -B "$scratch/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DMIREVO_DESKTOP=OFF -DMIREVO_TESTS=OFF >"$scratch/configure.log" ||
  { cat "$scratch/configure.log"; exit 1; }
if ! cmake --build "$scratch/build" --target core_setup -j2 >"$scratch/clean.log" 2>&1; then
  cat "$scratch/clean.log"
  echo "layer check: the clean tree does not build core_setup" >&2
  exit 1
fi

sed -i "1a #include \"$upward\"" "$scratch/src/$planted"
if cmake --build "$scratch/build" --target core_setup -j2 >"$scratch/upward.log" 2>&1; then
  echo "layer check: $planted built with an include of $upward, a layer above it" >&2
  exit 1
fi
if ! grep -Eq "$upward(: No such file|' file not found)" "$scratch/upward.log"; then
  cat "$scratch/upward.log"
  echo "layer check: the build failed, but not for the include of $upward" >&2
  exit 1
fi
echo "layer check: core_setup builds, and fails on an include of $upward"
