#!/usr/bin/env bash
# The declared-slots check on its fixture: it names the one function the stand-in binary does not
# register (and no fixture function or helper), and passes once all are registered.
# Usage: DeclaredTestSlotsCheckTest.sh <check script> <fixture folder>
set -uo pipefail
check="$1"
fixture="$2"
fail() { echo "FAIL: $*"; exit 1; }

output="$(SAMPLE_REGISTERED="first second" bash "$check" "$fixture/sources" "$fixture/binaries")" && fail "a missing function passed: $output"
grep -q "SampleTest::third is declared" <<<"$output" || fail "the missing function is not named: $output"
[ "$(grep -c 'is declared' <<<"$output")" -eq 1 ] || fail "more than the missing function is named: $output"

output="$(SAMPLE_REGISTERED="first second third" bash "$check" "$fixture/sources" "$fixture/binaries")" || fail "all registered and still refused: $output"
echo "PASS"
