#!/usr/bin/env bash
# Configures the one build folder that the run command, the test command and CI share: the
# same generator, build type and compile flags everywhere (set here explicitly, so that a folder
# configured otherwise before is brought back to them), so that whichever runs second only
# builds what the first did not. Usage: scripts/configure.sh <build folder>
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVIA_WARNINGS_AS_ERRORS=ON >/dev/null
