#!/usr/bin/env bash
# The sandbox's scripted tour under Xvfb: its connect must end connected, carry a page from
# the sandbox's loopback origin through the tunnel's SOCKS inbound, and its disconnect leave
# the simulated machine's network as it was. Skips (77) without xvfb-run.
set -u
sandbox="$1"
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIP: xvfb-run is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

QUORVIA_TOUR_DIR="$work/tour" "$sandbox" --tour >"$work/tour.log" 2>&1
code=$?

fail() {
  echo "FAIL: $1"
  grep -E '^\[Sandbox\]|^Sandbox tour|^QML warning: ' "$work/tour.log"
  exit 1
}
[ "$code" -eq 0 ] || fail "the tour ended with exit code $code"
grep -q '^\[Sandbox\] Traffic through the tunnel: ' "$work/tour.log" || fail "no traffic through the tunnel"
grep -q "^\[Sandbox\] Disconnected: the machine's network settings are as before the connect" "$work/tour.log" \
  || fail "the disconnect did not restore the machine"
# Sealed: nothing reached this machine's own tools (the sandbox's own check, and the usage
# text a Linux tool prints for a Windows command line).
grep -q '^\[Sandbox\] A real system command was started' "$work/tour.log" && fail "a real system command was started"
grep -qE '^Usage: (inet_route|route)|^(taskkill|netsh|reg|powershell): ' "$work/tour.log" && fail "a real system tool printed its output"
grep -q '^\[Sandbox\] The simulated host answered ' "$work/tour.log" || fail "the sandbox did not report its commands"
for shot in traffic disconnect servers-connected-home; do
  ls "$work/tour/"*"-$shot.png" >/dev/null 2>&1 || fail "no $shot screenshot"
done
# The connected home tab turns protected: the sandbox answers the warm-up's sites on loopback.
grep -q '^\[Sandbox\] The warm-up reached its sites: the tunnel is protected' "$work/tour.log" \
  || fail "the tunnel never left warming up"
for shot in home-protected-en home-protected-zh home-protected-en-dark home-protected-zh-dark \
  home-free-time-counting-en home-free-time-counting-zh; do
  ls "$work/tour/"*"-$shot.png" >/dev/null 2>&1 || fail "no $shot screenshot"
done
grep -q '^\[Sandbox\] Connected from the server list to ' "$work/tour.log" || fail "the server list's connect did not come up"
grep -q "^\[Sandbox\] The free account's premium road: checked in, connected to .*, 60 minutes left" "$work/tour.log" \
  || fail "the free account's premium road did not connect with the check-in's hour"
echo "PASS: connected, carried traffic and restored the machine"
