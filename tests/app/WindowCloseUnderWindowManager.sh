#!/usr/bin/env bash
# The real window under Xvfb with a window manager: closed through the window manager's own
# close request, the client must leave with exit code 0 about 2 s later through its forced
# clean-up, never earlier by the event loop running dry. Skips (77) without the tools.
set -u
client="$1"
for tool in Xvfb openbox wmctrl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs xvfb, openbox and wmctrl)"
    exit 77
  fi
done

work="$(mktemp -d)"
cleanup() {
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display number of our own: -displayfd lets Xvfb choose a free one and tell us.
exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
for _ in $(seq 1 100); do
  display="$(head -n1 "$work/display" 2>/dev/null)"
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
openbox >"$work/wm.log" 2>&1 &
wm_pid=$!

"$client" "$work/lock" --run >"$work/client.log" 2>&1 &
client_pid=$!

# Waits (bounded) until the window manager manages the client's window.
for _ in $(seq 1 200); do
  wmctrl -l 2>/dev/null | grep -q "Quorvia" && break
  sleep 0.1
done
wmctrl -l | grep -q "Quorvia" || { echo "FAIL: no window"; cat "$work/client.log"; exit 1; }

start=$(date +%s%N)
wmctrl -c Quorvia
wait "$client_pid"
code=$?
client_pid=""
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
cat "$work/client.log"
echo "exit code $code after ${elapsed_ms} ms"
[ "$code" -eq 0 ] || { echo "FAIL: exit code $code"; exit 1; }
[ "$elapsed_ms" -ge 1800 ] && [ "$elapsed_ms" -le 6000 ] || { echo "FAIL: exit after ${elapsed_ms} ms, not about 2 s"; exit 1; }
for line in "VPN processes stopped and proxy disabled" "Force exiting app after 2s timeout" \
    "detached: route delete 0.0.0.0 mask 128.0.0.0" "] Running App..." "] App starting..."; do
  grep -qF "$line" "$work/client.log" || { echo "FAIL: missing line: $line"; exit 1; }
done
echo "PASS"
