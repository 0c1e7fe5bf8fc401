#!/usr/bin/env bash
# The window as a desktop application, on a private X server and session bus: one instance per
# user (a second launch hands over and ends without opening the store), the window's size and
# position remembered in the configuration folder, and a clean exit when it is closed.
# Usage: window_test.sh NEMBREL_BINARY
set -euo pipefail
binary=$(readlink -f "$1")
if [ -z "${WINDOW_TEST_INSIDE:-}" ]; then
  export WINDOW_TEST_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    dbus-run-session -- bash "$0" "$binary"
fi

scratch=$(mktemp -d)
first=""
cleanup() {
  if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config NEMBREL_KEYRING=file
fail() {
  echo "window test: $*" >&2
  [ -f "$scratch/first.err" ] && sed 's/^/  first: /' "$scratch/first.err" >&2
  exit 1
}
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner com.tarvane.nembrel 2>/dev/null | grep -q true
}
window_id() { xdotool search --onlyvisible --class com.tarvane.nembrel 2>/dev/null | head -1; }
wait_for() { # wait_for DESCRIPTION COMMAND...: up to 60 s, for a loaded machine
  local what=$1
  shift
  for _ in $(seq 300); do
    if "$@"; then return 0; fi
    kill -0 "$first" 2>/dev/null || fail "the first instance ended while waiting for $what"
    sleep 0.2
  done
  fail "gave up waiting for $what"
}
has_window() { [ -n "$(window_id)" ]; }

"$binary" 2>"$scratch/first.err" &
first=$!
wait_for "the application name on the bus" owned
wait_for "the window" has_window

# A second launch with another data folder still hands over: it must not open any store.
status=0
XDG_DATA_HOME=$scratch/second "$binary" 2>"$scratch/second.err" || status=$?
[ "$status" -eq 0 ] || fail "the second launch exited $status: $(cat "$scratch/second.err")"
grep -q "already running" "$scratch/second.err" || fail "second launch said: $(cat "$scratch/second.err")"
[ ! -e "$scratch/second" ] || fail "the second launch created a data folder"

# Resize, close with SIGTERM (as a session logout does), and the size is kept.
xdotool windowsize "$(window_id)" 1100 700
sleep 1
kill -TERM "$first"
status=0
wait "$first" || status=$?
first=""
[ "$status" -eq 0 ] || fail "the window exited $status after SIGTERM"
placement=$XDG_CONFIG_HOME/com.tarvane.nembrel/window.ini
[ -f "$placement" ] || fail "no $placement after closing"
grep -qx 'width=1100' "$placement" && grep -qx 'height=700' "$placement" ||
  fail "the size was not kept: $(cat "$placement")"

# The next start opens at the remembered size.
"$binary" 2>"$scratch/first.err" &
first=$!
wait_for "the window again" has_window
size_is() { xdotool getwindowgeometry "$(window_id)" | grep -q 'Geometry: 1100x700'; }
wait_for "the remembered size" size_is
kill -TERM "$first"
wait "$first" || true
first=""
echo "window test: all checks passed"
