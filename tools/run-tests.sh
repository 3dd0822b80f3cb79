#!/usr/bin/env bash
# Builds Quorvel and runs every test: the unit tests, then the end-to-end tests
# of the saver (under Xvfb) and of the Windows build (under Wine), each where
# it is present. Sets up a fresh Debian machine first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

tools/setup-debian.sh
jobs=$(nproc)

# Tests and benchmarks on, whatever tools/run-saver.sh left in the cache.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_TESTS=ON -DQUORVEL_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

for suite in tests/e2e/*.sh; do
  [ -e "$suite" ] || continue
  echo "== $suite"
  bash "$suite" build
done
