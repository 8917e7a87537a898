#!/usr/bin/env bash
# Checks what the Makefile's `run` and `install` would do with a configured build folder, without
# doing it (make -n): `make run` builds the program and its helpers and not a test or a
# benchmark, and `make install` builds in a folder of its own (never the given one, whose
# prefix `make run` and `make test` rely on) and installs stripped unless STRIP=0. And which
# Debian packages each installs: `make run`, `make build-program` and `make install` only what
# building needs (tools/debian-packages.txt), `make test` what the tests add as well
# (tools/debian-packages-test.txt), and none of them any with DEPS=0; and that the tree
# configures for the program alone where the test packages are missing.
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

# ---- the packages each target installs -------------------------------------------------------
# The lists a plan installs, in its order, as "tools/install-deps.sh <list>" lines.
lists_of() { { grep -oE 'tools/install-deps\.sh [^ ;]+' <<<"$1" || true; } | sed 's|^tools/install-deps\.sh ||' | tr '\n' ' '; }
build_list=tools/debian-packages.txt
test_list=tools/debian-packages-test.txt
for list in "$build_list" "$test_list"; do
  [[ -s $source_dir/$list ]] || fail "$list is missing or empty"
done
both=$(comm -12 <(grep -vE '^(#|$)' "$source_dir/$build_list" | sort) \
  <(grep -vE '^(#|$)' "$source_dir/$test_list" | sort))
[[ -z $both ]] || fail "packages in both $build_list and $test_list: $both"
for pkg in libgtest-dev libgmock-dev libbenchmark-dev xvfb openbox; do
  ! grep -qx "$pkg" "$source_dir/$build_list" || fail "$build_list holds $pkg, which only the tests need"
  grep -qx "$pkg" "$source_dir/$test_list" || fail "$test_list does not hold $pkg"
done
while read -r target wanted; do
  plan=$(dry "$target" PREFIX=/usr DESTDIR=/nonexistent/stage) || fail "make -n $target failed: $plan"
  got=$(lists_of "$plan")
  [[ $got == "$wanted " ]] || fail "make $target installs the packages of '${got% }', not of '$wanted'"
  plan=$(dry "$target" DEPS=0 PREFIX=/usr DESTDIR=/nonexistent/stage) ||
    fail "make -n $target DEPS=0 failed: $plan"
  got=$(lists_of "$plan")
  [[ -z $got ]] || fail "make $target DEPS=0 still installs the packages of ${got% }"
done <<EOF
run $build_list
build-program $build_list
install $build_list
test $build_list $test_list
EOF
echo "check-make-targets: make run, build-program and install install what building needs;" \
  "make test what the tests add too; DEPS=0 nothing"

# ---- a configuration without the test packages ----------------------------------------------
# Where only what building needs is installed (GoogleTest and Google Benchmark as if missing),
# the tree configures for the program and its helpers alone; a build of the tests
# (OMBI_TESTS_REQUIRED, as `make test` asks) refuses with what to install.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ombi-make-targets.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
cmake -S "$source_dir" -B "$scratch/build" -G Ninja "${without[@]}" >"$scratch/log" 2>&1 ||
  fail "the tree does not configure without the test packages: $(tail -n 5 "$scratch/log")"
known=$(ninja -C "$scratch/build" -t targets all | cut -d: -f1)
for wanted in OmbiQuen OmbiQuenUpdater ombi_crashpad_handler; do
  grep -qx "$wanted" <<<"$known" || fail "without the test packages there is no target $wanted"
done
if extra=$(grep -E '_(tests|bench)$' <<<"$known" | grep -vx ombi_wanted_tests | head -n 3) && [[ -n $extra ]]; then
  fail "without the test packages tests or benchmarks are still configured: $extra"
fi
if cmake -S "$source_dir" -B "$scratch/build" -DOMBI_TESTS_REQUIRED=ON >"$scratch/log" 2>&1; then
  fail "a build of the tests configures without GoogleTest"
fi
grep -q "GoogleTest is missing: install libgtest-dev" "$scratch/log" ||
  fail "a build of the tests without GoogleTest does not say what to install: $(tail -n 5 "$scratch/log")"
echo "check-make-targets: without the test packages the program configures alone; make test asks for them"
