#!/usr/bin/env bash
# Starts the program from a build folder.
set -euo pipefail
build=${1:-build/default}
exe="$build/frontend/OmbiQuen"
if [[ ! -x "$exe" ]]; then
  echo "OmbiQuen is not built in $build" >&2
  exit 1
fi
exec "$exe" "${@:2}"
