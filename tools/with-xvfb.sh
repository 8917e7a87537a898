#!/usr/bin/env bash
# Runs a command on a display of its own: starts Xvfb on a free display (Xvfb picks it and
# writes its number to -displayfd), points Qt at it (DISPLAY, QT_QPA_PLATFORM=xcb), runs the
# command and takes the server down again, whatever the command's end.
#
#   tools/with-xvfb.sh build/default/frontend/frontend_tests --gtest_filter='*WindowClick*'
#
# When Xvfb cannot start, CI (CI=true) fails here with the reason; elsewhere the command runs
# on Qt's off-screen platform instead, and a line says so.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [argument...]" >&2
  exit 2
fi

# off_screen REASON COMMAND...: fails in CI, else runs the command without a display.
off_screen() {
  local reason=$1
  shift
  if [ "${CI:-}" = "true" ]; then
    echo "with-xvfb: $reason; CI needs a display for this run (packages xvfb, xauth)" >&2
    exit 1
  fi
  echo "with-xvfb: $reason; running on Qt's off-screen platform instead" >&2
  QT_QPA_PLATFORM=offscreen "$@"
  exit $?
}

if ! command -v Xvfb >/dev/null 2>&1; then
  off_screen "Xvfb is not installed" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX") || exit 1
server=""
cleanup() {
  if [ -n "$server" ] && kill -0 "$server" 2>/dev/null; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$work/display" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/log" 2>&1 &
server=$!

# Xvfb writes the display number once it accepts connections; a server that dies first
# closes the pipe without one. The read is bounded so that a hung server cannot hold CI.
display=""
exec 4<"$work/display"
read -r -t 20 display <&4
exec 4<&-
if [ -z "$display" ] || ! kill -0 "$server" 2>/dev/null; then
  off_screen "Xvfb did not start: $(tail -n 3 "$work/log" | tr '\n' ' ')" "$@"
fi

export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"
