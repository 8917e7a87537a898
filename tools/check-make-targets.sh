#!/usr/bin/env bash
# Checks what the Makefile's `run` and `install` would do with a configured build folder, without
# doing it (make -n): `make run` builds the program and its helpers and not a test or a
# benchmark, and `make install` builds in a folder of its own (never the given one, whose
# prefix `make run` and `make test` rely on) and installs stripped unless STRIP=0.
#
#   tools/check-make-targets.sh <build folder>    (the ctest entry frontend_make_targets)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: check-make-targets.sh <build folder>}" && pwd)
fail() {
  echo "check-make-targets: $*" >&2
  exit 1
}
dry() { make --no-print-directory -C "$source_dir" -n "$@" BUILD_DIR="$build" 2>&1; }

# ---- make run ------------------------------------------------------------------------------
plan=$(dry run) || fail "make -n run failed: $plan"
build_line=$(grep -E '^cmake --build ' <<<"$plan" | tail -n 1) ||
  fail "make run builds nothing with cmake --build: $plan"
[[ $build_line == *" --target "* ]] || fail "make run builds every target: $build_line"
targets=${build_line##* --target }
read -r -a target_list <<<"$targets"
for wanted in OmbiQuen OmbiQuenUpdater ombi_crashpad_handler; do
  [[ " ${target_list[*]} " == *" $wanted "* ]] || fail "make run does not build $wanted: $build_line"
done
steps=$(ninja -C "$build" -t commands "${target_list[@]}") || fail "ninja does not know $targets"
if extra=$(grep -oE -- '-o [^ ]*(_tests|_bench)[^ /]*( |$)' <<<"$steps" | sort -u | head -n 5) &&
  [[ -n $extra ]]; then
  fail "make run builds tests or benchmarks: $extra"
fi
echo "check-make-targets: make run builds $(wc -l <<<"$steps") steps for $targets"

# ---- make install --------------------------------------------------------------------------
for strip in 1 0; do
  plan=$(dry install PREFIX=/usr DESTDIR=/nonexistent/stage STRIP=$strip) ||
    fail "make -n install failed: $plan"
  cmake_lines=$(grep -E '^(DESTDIR=[^ ]* )?cmake ' <<<"$plan") || fail "make install runs no cmake: $plan"
  if grep -qF -- "$build" <<<"$cmake_lines"; then
    fail "make install works in $build, whose prefix make run and make test use: $cmake_lines"
  fi
  install_line=$(grep -E 'cmake --install ' <<<"$cmake_lines") || fail "make install runs no cmake --install"
  if [[ $strip == 1 && $install_line != *" --strip"* ]]; then
    fail "make install does not strip the programs: $install_line"
  fi
  if [[ $strip == 0 && $install_line == *" --strip"* ]]; then
    fail "make install STRIP=0 still strips the programs: $install_line"
  fi
done
echo "check-make-targets: make install builds apart from $build and strips unless STRIP=0"
