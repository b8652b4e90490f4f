#!/usr/bin/env bash
# Builds mirevo with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh --tests
# shellcheck disable=SC2086
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMIREVO_TESTS=ON ${MIREVO_CMAKE_FLAGS:-}
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
