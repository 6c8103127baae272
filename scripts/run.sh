#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
# On Linux the sandbox starts: the real client on a simulated Windows host with a fake backend.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build_dir" --parallel "$(nproc)"
if [ -x "$build_dir/tools/quorvia-sandbox" ]; then
  exec "$build_dir/tools/quorvia-sandbox" "$@"
fi
exec "$build_dir/src/app/quorvia" "$@"
