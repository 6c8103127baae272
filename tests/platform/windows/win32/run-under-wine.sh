#!/usr/bin/env bash
# Runs the Win32 layer's test program under Wine, on a Wine prefix of its own that it makes
# under the build folder and removes at the end; the one prefix serves every process the tests
# start. A prefix's first start takes several seconds. Every step is bounded.
#   run-under-wine.sh <program.exe> <prefix base path> [test class]
#   run-under-wine.sh --not-run <reason>     reports the test as not run (exit code 77)
set -uo pipefail

if [ "${1:-}" = "--not-run" ]; then
  echo "not run: ${2:-}"
  exit 77
fi
program="$1"
prefix="$2.$$"
shift 2
wine="${QUORVIA_WINE:-wine}"
wineserver="${QUORVIA_WINESERVER:-wineserver}"

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installer dialogs, no window system.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

finish() {
  "$wineserver" -k >/dev/null 2>&1
  rm -rf "$prefix"
}
trap finish EXIT

started=$(date +%s%N)
if ! timeout 120 "$wine" wineboot --init >/dev/null 2>&1; then
  echo "could not make the Wine prefix $prefix"
  exit 1
fi
echo "Wine prefix made in $(( ($(date +%s%N) - started) / 1000000 )) ms"

# A folder reached through a link of the host's file system, which Wine shows as a plain
# folder: the tests check that the system's own path of what lies behind it gives it away.
mkdir -p "$prefix/drive_c/quorvia-link-target"
ln -s "$prefix/drive_c/quorvia-link-target" "$prefix/drive_c/quorvia-linked"
export QUORVIA_WIN32_LINKED_FOLDER='C:\quorvia-linked' QUORVIA_WIN32_LINK_TARGET='C:\quorvia-link-target'

# The host's shell, through which the tests act as a program of the user outside Wine's view
# (where Wine's share modes bind nobody): Wine starts a host program named by its drive path.
if [ -e "$prefix/dosdevices/z:" ] && [ -x /bin/sh ]; then
  export QUORVIA_WIN32_HOST_SHELL='Z:\bin\sh'
fi

timeout 240 "$wine" "$program" "$@"
status=$?
[ $status -eq 124 ] && echo "the test program did not finish within 240 s"
exit $status
