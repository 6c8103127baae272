#!/usr/bin/env bash
# The client's tray under Xvfb, openbox and a system tray (trayer): the logo's icon docks in
# the tray; a click on it brings a minimised window back; its menu's "Exit" ends the client
# through the exit path with code 0. Skips (77) without the tools.
set -u
client="$1"
source "$(dirname "$0")/WindowManagerSession.sh"
require_tools Xvfb openbox trayer xdotool wmctrl
start_display
trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 32 >"$work/tray.log" 2>&1 &
extra_pids="$!"
# A loaded machine starts an X client slowly: the bound is wide, the wait ends as the tray shows.
wait_until 30 xdotool search --class trayer || fail "the system tray did not start"

start_client "$client"
wait_for_window

# The icon: a small window of the client's docked inside the tray.
icon=""
for _ in $(seq 1 100); do
  for candidate in $(xdotool search --pid "$client_pid" 2>/dev/null); do
    geometry="$(xdotool getwindowgeometry "$candidate" 2>/dev/null | sed -n 's/.*Geometry: //p')"
    width="${geometry%x*}"; height="${geometry#*x}"
    if [ -n "$width" ] && [ "$width" -le 64 ] && [ "$height" -le 64 ] && [ "$width" -gt 1 ]; then
      icon="$candidate"; break
    fi
  done
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || fail "no tray icon docked"
grep -q "Tray icon image not found" "$work/client.log" && fail "the tray has no logo"

# A primary click on the icon brings the minimised window back.
window="$(xdotool search --name '^Quorvia$' | head -n1)"
[ -n "$window" ] || fail "the window has no id"
xdotool windowminimize --sync "$window" || fail "the window could not be minimised"
xdotool mousemove --window "$icon" 5 5 click 1
shown=""
for _ in $(seq 1 50); do
  xdotool search --onlyvisible --name '^Quorvia$' 2>/dev/null | grep -q "^$window$" && { shown=1; break; }
  sleep 0.1
done
[ -n "$shown" ] || fail "a click on the tray icon did not bring the window back"

# The menu: a secondary click opens it as a new window of the client; its last entry is
# "Exit", chosen with the keyboard the menu grabs.
before="$(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | sort)"
xdotool mousemove --window "$icon" 5 5 click 3
menu=""
for _ in $(seq 1 50); do
  menu="$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null | sort) | head -n1)"
  [ -n "$menu" ] && break
  sleep 0.1
done
[ -n "$menu" ] || fail "no tray menu"
xdotool key Up Return
wait "$client_pid"
code=$?
client_pid=""
[ "$code" -eq 0 ] || fail "exit code $code"
grep -qF "Force exiting app after 2s timeout" "$work/client.log" || fail "the menu's Exit did not run the exit path"
echo "PASS: the tray's icon, its click and its Exit"
