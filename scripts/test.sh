#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
bash scripts/configure.sh "$build_dir"
# Every bench too, in the same folder (they reuse its objects and only add their mains): built,
# never run, so that a bench an interface change broke fails here.
cmake --build "$build_dir" --parallel "$(nproc)" --target all quorvia_benches
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
