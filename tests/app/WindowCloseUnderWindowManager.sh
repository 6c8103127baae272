#!/usr/bin/env bash
# The real window under Xvfb with a window manager: closed through the window manager's own
# close request, the client must leave with exit code 0 about 2 s later through its forced
# clean-up (whose journal replay may take up to 3 s more), never earlier by the event loop running
# dry. Skips (77) without the tools.
set -u
client="$1"
source "$(dirname "$0")/WindowManagerSession.sh"
require_tools Xvfb openbox wmctrl
start_display
start_client "$client"
wait_for_window

start=$(date +%s%N)
wmctrl -c Quorvia
wait "$client_pid"
code=$?
client_pid=""
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "exit code $code after ${elapsed_ms} ms"
[ "$code" -eq 0 ] || fail "exit code $code"
[ "$elapsed_ms" -ge 1800 ] && [ "$elapsed_ms" -le 9000 ] || fail "exit after ${elapsed_ms} ms, not 2 to 5 s"
for line in "VPN processes stopped and proxy disabled" "Force exiting app after 2s timeout" \
    "detached: route delete 0.0.0.0 mask 128.0.0.0" "] Running App..." "] App starting..."; do
  grep -qF "$line" "$work/client.log" || fail "missing line: $line"
done
echo "PASS"
