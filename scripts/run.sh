#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
# On Linux the sandbox starts: the real client on a simulated Windows host with a fake backend.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
bash scripts/configure.sh "$build_dir"
# Only the client and the sandbox (with the stand-in engines it runs); the test command builds
# the test binaries on top of these.
targets=(quorvia)
[ "$(uname -s)" = Linux ] && targets+=(quorvia-sandbox)
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]}"
if [ -x "$build_dir/tools/quorvia-sandbox" ]; then
  exec "$build_dir/tools/quorvia-sandbox" "$@"
fi
exec "$build_dir/src/app/quorvia" "$@"
