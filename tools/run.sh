#!/usr/bin/env bash
# Starts the program from a build folder.
set -euo pipefail
build=${1:-build/default}
exe="$build/frontend/OmbiQuen"
if [[ ! -x "$exe" ]]; then
  echo "OmbiQuen is not built in $build" >&2
  exit 1
fi
# The program is a Qt GUI application: without a display it runs on Qt's off-screen platform.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec "$exe" "${@:2}"
