#!/usr/bin/env bash
# Runs every test function of every test class in a process of its own, so that a function
# that only passes after its neighbours have set something up shows as a failure.
# Usage: scripts/test-isolated.sh [regex on "<layer>.<Class>.<function>"]
# Environment: BUILD_DIR (default build), JOBS (parallel processes, default 3),
# FUNCTION_TIMEOUT (seconds for one function, default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-3}"
filter="${1:-}"
export FUNCTION_TIMEOUT="${FUNCTION_TIMEOUT:-300}"

if [ ! -f "$build_dir/build.ninja" ]; then
  bash scripts/install-deps.sh
  bash scripts/configure.sh "$build_dir"
fi
cmake --build "$build_dir" --parallel "$jobs"

export QT_QPA_PLATFORM=offscreen
export QT_LOGGING_RULES='*.debug=false'
log_dir="$(mktemp -d "${TMPDIR:-/tmp}/test-isolated.XXXXXX")"
export log_dir

list="$log_dir/functions.txt"
: >"$list"
# The classes CTest runs (helper classes that a test starts as a child are no entries).
ctest --test-dir "$build_dir" -N | sed -n 's/^ *Test *#[0-9]*: \([a-z]*\)\.\([A-Za-z0-9_]*\)$/\1 \2/p' |
while read -r layer class; do
  binary="$build_dir/tests/$layer/tests_$layer"
  # Entries without a QtTest layer binary (the Win32 layer run under Wine) have no functions
  # to run one by one; ctest runs them whole.
  [ -x "$binary" ] || continue
  binary="$(realpath "$binary")"
  functions="$("$binary" "$class" -functions 2>/dev/null | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)()$/\1/p')"
  [ -n "$functions" ] || { echo "no test functions listed for $layer.$class" >&2; exit 1; }
  for function in $functions; do
    name="$layer.$class.$function"
    if [ -z "$filter" ] || [[ "$name" =~ $filter ]]; then
      printf '%s %s %s %s\n' "$binary" "$class" "$function" "$name" >>"$list"
    fi
  done
done

run_one() {
  local binary="$1" class="$2" function="$3" name="$4"
  local out="$log_dir/$name.log"
  # Same working folder as CTest gives the class.
  if (cd "$(dirname "$binary")" && timeout --kill-after=10 "$FUNCTION_TIMEOUT" "$binary" "$class" "$function") >"$out" 2>&1; then
    echo "PASS $name" >>"$log_dir/results.txt"
  else
    echo "FAIL $name (exit $?)" >>"$log_dir/results.txt"
  fi
}
export -f run_one

total="$(wc -l <"$list")"
echo "Running $total test functions, each in its own process, $jobs at a time..."
: >"$log_dir/results.txt"
xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ <"$list"

passed="$(grep -c '^PASS ' "$log_dir/results.txt" || true)"
failed="$(grep -c '^FAIL ' "$log_dir/results.txt" || true)"
echo "$passed passed, $failed failed"
if [ "$failed" -gt 0 ]; then
  echo "Failing functions (output in $log_dir/<name>.log):"
  grep '^FAIL ' "$log_dir/results.txt" | sed 's/^FAIL /  /' | sort
  exit 1
fi
rm -rf "$log_dir"
