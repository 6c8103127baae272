# Sourced by the tests that run the real client under Xvfb and openbox. Gives a work folder
# ($work), a display of our own, the client started on it and waited for, and a clean-up that
# ends everything started here (plus any process id added to $extra_pids).
#   require_tools <tool...>   skips (77) when one is missing
#   start_display             Xvfb and openbox; DISPLAY set
#   start_client <client>     the client on that display, its log in $work/client.log
#   wait_for_window           until the window manager manages the client's window
#   wait_until <s> <command>  runs the command until it succeeds; false once <s> seconds passed
#   fail <message>            prints the message and the client's log, ends with 1

require_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
}

work="$(mktemp -d)"
extra_pids=""
cleanup() {
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null
  for pid in $extra_pids; do kill "$pid" 2>/dev/null; done
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $1"
  cat "$work/client.log" 2>/dev/null
  exit 1
}

wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

start_display() {
  # A display number of our own: -displayfd lets Xvfb choose a free one and tell us.
  exec 3<> "$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local display=""
  for _ in $(seq 1 100); do
    display="$(head -n1 "$work/display" 2>/dev/null)"
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || fail "Xvfb did not start"
  export DISPLAY=":$display"
  unset QT_QPA_PLATFORM
  openbox >"$work/wm.log" 2>&1 &
  wm_pid=$!
}

start_client() {
  "$1" "$work/lock" --run >"$work/client.log" 2>&1 &
  client_pid=$!
}

wait_for_window() {
  for _ in $(seq 1 200); do
    wmctrl -l 2>/dev/null | grep -q "Quorvia" && return 0
    sleep 0.1
  done
  fail "no window"
}
