#!/usr/bin/env bash
# Checks what cmake/OmbiHardening.cmake adds beside the flags a packager gives the build
# (CFLAGS and CXXFLAGS, as dpkg-buildflags gives them): with none, every hardening flag of ours;
# where the given flags name a flag of that kind, whatever its level or sense, the packager's
# alone, so that a file compiles without a "redefined" warning under -Werror. Each row configures
# a small project of one C++ and one C file that includes the module, and builds it.
# Given a build folder compiled with -fcf-protection, it links the program and its helpers
# again with the linker's report of the files without the indirect branch and shadow stack
# properties (IBT, SHSTK): only the C library's own start files and libc_nonshared.a may lack
# them (HACKING.md, "Hardening", says why the programs then carry no such note).
#
#   tools/check-hardening-flags.sh [build folder]   (the ctest entry frontend_hardening_flags)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
fail() {
  echo "check-hardening-flags: $*" >&2
  exit 1
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/ombi-hardening-flags.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src"
cat >"$scratch/src/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(hardening_flags LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
list(APPEND CMAKE_MODULE_PATH "$source_dir/cmake")
include(OmbiHardening)
add_executable(probe probe.cpp probe.c)
target_compile_options(probe PRIVATE -Werror)
EOF
# A copy whose size the compiler knows: what _FORTIFY_SOURCE checks.
cat >"$scratch/src/probe.cpp" <<'EOF'
#include <cstring>
extern "C" int probe_c(const char* text);
int main(int argc, char** argv) {
    char buffer[16];
    std::strncpy(buffer, argc > 1 ? argv[1] : "", sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    return probe_c(buffer);
}
EOF
cat >"$scratch/src/probe.c" <<'EOF'
#include <string.h>
int probe_c(const char* text) {
    char copy[16];
    memcpy(copy, text, strlen(text) + 1 > sizeof copy ? sizeof copy : strlen(text) + 1);
    return copy[0];
}
EOF

# The compile command of each file of the probe, one a line.
commands() {
  "${python:-python3}" -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["command"])' "$1/compile_commands.json"
}
# How often a word stands in a command.
count() { { grep -oE -- "(^| )$1( |$)" <<<"$2" || true; } | wc -l; }

# given flags | the flags of ours expected (+) and not expected (-) in every command
rows=(
  "|+-D_FORTIFY_SOURCE=2 +-fstack-protector-strong +-fstack-clash-protection +-fcf-protection +-Wformat +-Werror=format-security"
  "-O2 -D_FORTIFY_SOURCE=3|--D_FORTIFY_SOURCE=2 +-fstack-protector-strong +-fcf-protection"
  "-O2 -Wp,-D_FORTIFY_SOURCE=3|--D_FORTIFY_SOURCE=2 +-fstack-protector-strong"
  "-O2 -U_FORTIFY_SOURCE|--D_FORTIFY_SOURCE=2"
  "-fstack-protector-all|--fstack-protector-strong +-D_FORTIFY_SOURCE=2"
  "-fno-stack-clash-protection -fcf-protection=none|--fstack-clash-protection --fcf-protection +-fstack-protector-strong"
  "-Wformat=2|--Wformat +-Werror=format-security"
)
n=0
for row in "${rows[@]}"; do
  given=${row%%|*}
  expected=${row#*|}
  n=$((n + 1))
  build=$scratch/build$n
  if ! CFLAGS=$given CXXFLAGS=$given cmake -S "$scratch/src" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$scratch/log" 2>&1; then
    fail "given '$given': the probe does not configure: $(tail -n 5 "$scratch/log")"
  fi
  if ! cmake --build "$build" >"$scratch/log" 2>&1; then
    fail "given '$given': the probe does not build under -Werror: $(grep -m 3 -E 'error|warning' "$scratch/log")"
  fi
  lines=$(commands "$build")
  [[ $(wc -l <<<"$lines") -eq 2 ]] || fail "given '$given': not two compile commands: $lines"
  while read -r command; do
    file=${command##* }
    for word in $given; do
      [[ $(count "$word" "$command") -ge 1 ]] || fail "given '$given': $file is compiled without $word: $command"
    done
    for want in $expected; do
      flag=${want:1}
      times=$(count "$flag" "$command")
      if [[ $want == +* && $times -ne 1 ]]; then
        fail "given '$given': $flag stands $times times in the command of $file: $command"
      elif [[ $want == -* && $times -ne 0 ]]; then
        fail "given '$given': $flag is added to the command of $file: $command"
      fi
    done
    [[ $(count "-D_FORTIFY_SOURCE=[0-9]" "$command") -le 1 ]] ||
      fail "given '$given': $file has _FORTIFY_SOURCE defined twice: $command"
  done <<<"$lines"
done
echo "check-hardening-flags: $n rows of given flags: ours only where the given flags name none of the kind"

# ---- the property note of indirect branch and shadow stack tracking ---------------------------
[[ -n ${1:-} ]] || exit 0
build=$(cd "$1" && pwd)
if ! grep -q -- ' -fcf-protection ' "$build/compile_commands.json"; then
  echo "check-hardening-flags: $build is not compiled with -fcf-protection: its links are not looked at"
  exit 0
fi
c_library='^/usr/lib/[^ ]*/(S|r)?crt[1in]\.o$|^/usr/lib/[^ ]*/libc_nonshared\.a\('
for program in OmbiQuen OmbiQuenUpdater ombi_crashpad_handler; do
  link=$(ninja -C "$build" -t commands "$program" | tail -n 1)
  [[ $link =~ \ -o\ ([^ ]+)\  ]] || fail "no link command of $program: $link"
  relink=${link/ -o ${BASH_REMATCH[1]} / -Wl,-z,cet-report=warning -o $scratch/$program }
  (cd "$build" && bash -c "$relink") >"$scratch/log" 2>&1 ||
    fail "$program does not link again with -z cet-report: $(tail -n 5 "$scratch/log")"
  # "ld.lld: warning: <file>: -z cet-report: file does not have GNU_PROPERTY_X86_FEATURE_1_IBT
  # property", or GNU ld's "<file>: warning: missing IBT and SHSTK properties".
  lld='^ld\.lld: warning: (.*): -z cet-report: .*'
  bfd='^([^ ]*): warning: missing (IBT|SHSTK).*'
  if other=$(grep -i warning "$scratch/log" | grep -vE "$lld|$bfd") && [[ -n $other ]]; then
    fail "$program: a warning of the linker that is not its report: $(head -n 3 <<<"$other")"
  fi
  files=$(sed -nE "s/$lld/\\1/p; s/$bfd/\\1/p" "$scratch/log" | sort -u)
  if ours=$(grep -vE "$c_library" <<<"$files") && [[ -n $ours ]]; then
    fail "$program links files built without -fcf-protection: $(head -n 5 <<<"$ours" | paste -sd' ')"
  fi
  rm -f "$scratch/$program"
done
echo "check-hardening-flags: every file the programs link has IBT and SHSTK but the C library's own"
