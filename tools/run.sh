#!/usr/bin/env bash
# Starts the program from a build folder.
set -euo pipefail
build=${1:-build/default}
exe="$build/frontend/OmbiQuen"
if [[ ! -x "$exe" ]]; then
  echo "OmbiQuen is not built in $build" >&2
  exit 1
fi
# The program itself refuses to start without a display, where its window could not be seen.
# `make run` on a machine without one starts it on Qt's off-screen platform, and says so.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  export QT_QPA_PLATFORM=offscreen
  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): OmbiQuen runs on" \
    "Qt's off-screen platform, where its window cannot be seen. To see it, run it on a" \
    "display, such as an Xvfb server (tools/with-xvfb.sh $exe starts one), or draw every" \
    "screen as PNG files with \`make screenshots\` (build/screenshots/en/)." >&2
fi
exec "$exe" "${@:2}"
