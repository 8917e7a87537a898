#!/usr/bin/env bash
# Runs a command on a display of its own: starts Xvfb on a free display (Xvfb picks it and
# writes its number to -displayfd), points Qt at it (DISPLAY, QT_QPA_PLATFORM=xcb), runs the
# command and takes the server down again, whatever the command's end.
#
#   tools/with-xvfb.sh build/default/frontend/frontend_tests --gtest_filter='*WindowClick*'
#   tools/with-xvfb.sh --window-manager build/default/frontend/frontend_tests ...
#   tools/with-xvfb.sh --window-manager --screen 1024x768 build/default/frontend/frontend_tests ...
#
# --window-manager also starts openbox on that display, and runs the command once it manages
# the screen: what minimising, restoring and activating a window do is the manager's part.
# --screen WIDTHxHEIGHT gives the display that size (1280x1024 without it).
# When Xvfb (or openbox, when asked for) cannot start, CI (CI=true) fails here with the reason;
# elsewhere the command runs on Qt's off-screen platform (or on the display without a window
# manager) instead, and a line says so.
set -uo pipefail

window_manager=""
screen=1280x1024
while [ $# -gt 0 ]; do
  case "$1" in
    --window-manager) window_manager=openbox; shift ;;
    --screen)
      if ! [[ "${2:-}" =~ ^[1-9][0-9]{2,4}x[1-9][0-9]{2,4}$ ]]; then
        echo "with-xvfb: --screen wants WIDTHxHEIGHT, such as 1024x768, not \"${2:-}\"" >&2
        exit 2
      fi
      screen=$2
      shift 2
      ;;
    *) break ;;
  esac
done

if [ $# -eq 0 ]; then
  echo "usage: $0 [--window-manager] [--screen WIDTHxHEIGHT] command [argument...]" >&2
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
manager=""
cleanup() {
  for pid in $manager $server; do
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$work/display" || exit 1
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp -noreset 3>"$work/display" \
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

# no_manager REASON: fails in CI, else goes on without a window manager.
no_manager() {
  if [ "${CI:-}" = "true" ]; then
    echo "with-xvfb: $1; CI needs a window manager for this run (package openbox)" >&2
    exit 1
  fi
  echo "with-xvfb: $1; running without a window manager instead" >&2
}

if [ -n "$window_manager" ]; then
  if ! command -v "$window_manager" >/dev/null 2>&1; then
    no_manager "$window_manager is not installed"
  elif ! command -v xprop >/dev/null 2>&1; then
    no_manager "xprop, which tells when $window_manager manages the screen, is not installed (package x11-utils)"
  else
    # A configuration of its own: nothing of the account's desktop, no menu, no autostart.
    mkdir -p "$work/home/.config"
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CONFIG_DIRS="$work/none" \
      "$window_manager" --sm-disable >"$work/manager.log" 2>&1 &
    manager=$!
    # A manager that runs says so on the root window (EWMH's _NET_SUPPORTING_WM_CHECK); the
    # wait is bounded, at 10 ms a look.
    managing=""
    for _ in $(seq 1 2000); do
      if ! kill -0 "$manager" 2>/dev/null; then
        break
      fi
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        managing=yes
        break
      fi
      sleep 0.01
    done
    if [ -z "$managing" ]; then
      no_manager "$window_manager did not start: $(tail -n 3 "$work/manager.log" | tr '\n' ' ')"
    fi
  fi
fi

"$@"
