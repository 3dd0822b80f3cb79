#!/usr/bin/env bash
# Builds Quorvel and starts the saver in a desktop window (any arguments are
# passed on instead, e.g. /s for full screen or /c for the settings dialog).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

tools/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ $# -eq 0 ]; then
  set -- -window
fi
exec build/bin/quorvel "$@"
