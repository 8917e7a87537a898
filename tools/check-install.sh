#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR and checks the result as a Linux desktop and the
# program see it: every file in its place, the programs built hardened, and the installed
# program, started once through its link with a fresh home and fresh folders (on the display
# of $DISPLAY, where its window's class must be the desktop entry's StartupWMClass; without
# one off screen), comes up on its own deployment file and the switches beside it and ends in
# order on "Quit App" (exit code 0). Nothing outside the temporary folder is touched.
#
#   tools/check-install.sh [build folder]      (build/default by default; the ctest entry
#                                               frontend_install_check runs it)
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/default}" && pwd)
python=$(command -v /usr/bin/python3 || command -v python3)
work=$(mktemp -d "${TMPDIR:-/tmp}/ombi-install-check.XXXXXX")
pid=
# shellcheck source=tools/program-run.sh
. "$tools/program-run.sh"
trap program_cleanup EXIT
fail() {
  echo "check-install: $*" >&2
  for f in "$work/out" "$work/err"; do [[ -s $f ]] && sed "s|^|  $(basename "$f"): |" "$f" >&2; done
  exit 1
}
# The one file of the staged tree whose path matches the pattern.
one() {
  local found
  found=$(find "$stage" \( -type f -o -type l \) -path "$1")
  [[ -n $found && $(wc -l <<<"$found") -eq 1 ]] || fail "expected one $1 in the staged tree, found: ${found:-none}"
  echo "$found"
}

stage=$work/stage
# As `make install` does: the programs stripped.
if ! DESTDIR=$stage cmake --install "$build" --strip >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install $build --strip failed"
fi

# ---- the files ---------------------------------------------------------------------------
program=$(one '*/libexec/ombiquen/OmbiQuen')
program_dir=$(dirname "$program")
link=$(one '*/bin/OmbiQuen')
[[ -L $link && $(readlink -f "$link") == "$program" ]] || fail "$link is no link to $program"
[[ $(readlink "$link") != /* ]] || fail "$link is an absolute link: it would leave DESTDIR"
for helper in OmbiQuen OmbiQuenUpdater ombi_crashpad_handler; do
  [[ -f $program_dir/$helper && -x $program_dir/$helper ]] || fail "no $helper beside the program"
  if readelf -d "$program_dir/$helper" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    fail "$helper still looks for libraries in the build tree"
  fi
  sections=$(readelf -S --wide "$program_dir/$helper") || fail "readelf cannot read $helper"
  if grep -qE ' \.(symtab|debug_[a-z]+) ' <<<"$sections"; then
    fail "$helper is installed with its symbols or debug information (not stripped)"
  fi
  # Built with Debian's hardening (cmake/OmbiHardening.cmake): the stack protector's and glibc's
  # checked functions among the dynamic symbols, relocations resolved at the start (BIND_NOW)
  # into a read-only segment (RELRO), and a position-independent program.
  symbols=$(readelf --dyn-syms --wide "$program_dir/$helper") || fail "readelf cannot read $helper's symbols"
  grep -qE ' __stack_chk_fail(@|$)' <<<"$symbols" ||
    fail "$helper is built without the stack protector (no __stack_chk_fail)"
  grep -qE ' __[a-z0-9_]+_chk(@|$)' <<<"$symbols" ||
    fail "$helper is built without _FORTIFY_SOURCE (no checked function such as __memcpy_chk)"
  dynamic=$(readelf --dynamic --wide "$program_dir/$helper") || fail "readelf cannot read $helper's dynamic section"
  grep -qE '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" ||
    fail "$helper is linked without -z now (no BIND_NOW)"
  grep -qE '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic" || fail "$helper is not a position-independent program"
  readelf --segments --wide "$program_dir/$helper" | grep -q ' GNU_RELRO ' ||
    fail "$helper is linked without -z relro (no GNU_RELRO segment)"
done
deployment=$(one '*/ombiquen/ombiquen-deployment.json')
[[ $(dirname "$deployment") != "$program_dir" ]] || fail "the deployment file lies beside the program"
desktop=$(one '*/share/applications/OmbiQuen.desktop')
icon=$(one '*/share/icons/hicolor/scalable/apps/ombiquen.svg')
rule=$(one '*/udev/rules.d/70-ombiquen.rules')
manual=$(one '*/share/man/man1/OmbiQuen.1')
# The example client a script written from the README loads, whole and runnable where it lies.
example=$(one '*/share/doc/*/examples/api-example.py')
[[ -x $example ]] || fail "$example is not executable"
cmp -s "$example" "$tools/api-example.py" || fail "$example is not the source tree's tools/api-example.py"
# Without a command it says what it does (and exits with 2).
"$python" "$example" >"$work/example.out" 2>&1 || true
grep -q "^An example client of OmbiQuen's local API" "$work/example.out" ||
  fail "$example does not run: $(cat "$work/example.out")"
# The manual page renders without a warning and names the installed configuration folder.
command -v groff >/dev/null || fail "groff is missing: install man-db (make deps)"
complaints=$(groff -man -ww -z -Tutf8 "$manual" 2>&1) || fail "groff cannot render $manual"
[[ -z $complaints ]] || fail "$manual renders with warnings: $complaints"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT; do
  grep -qx "\.SH $section" "$manual" || fail "$manual has no $section section"
done
grep -qF "$(dirname "${deployment#"$stage"}")/" "$manual" || fail "$manual does not name the installed deployment folder"
grep -qx 'Exec=OmbiQuen' "$desktop" || fail "$desktop does not start the link's name"
grep -qx "Icon=$(basename "$icon" .svg)" "$desktop" || fail "$desktop does not name the installed icon"
# The icon at each standard size as well, each image of its folder's size.
for size in 16 24 32 48 64 128 256; do
  png=$(one "*/share/icons/hicolor/${size}x${size}/apps/$(basename "$icon" .svg).png")
  drawn=$("$python" -c '
import struct, sys
head = open(sys.argv[1], "rb").read(24)
ok = head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
print("%dx%d" % struct.unpack(">II", head[16:24]) if ok else "no PNG")' "$png")
  [[ $drawn == "${size}x${size}" ]] || fail "$png is $drawn, not ${size}x${size}"
done
# Docks and task bars match a window to its entry by the window's class (WM_CLASS), which Qt
# takes from the application's name; the window's own class is read off the display below.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[[ -n $wm_class ]] || fail "$desktop has no StartupWMClass"
# desktop-file-utils is in the package list: the entry is checked as the desktop will read it.
command -v desktop-file-validate >/dev/null ||
  fail "desktop-file-validate is missing: install desktop-file-utils (make deps)"
desktop-file-validate "$desktop" || fail "$desktop is not a valid desktop entry"
vendor=$("$python" -c '
import json, sys
v = json.load(open(sys.argv[1]))["hardware"]["vendor_id"]
print("%04x" % (int(v, 16) if isinstance(v, str) else v))' "$deployment")
grep -q "ATTRS{idVendor}==\"$vendor\", TAG+=\"uaccess\"" "$rule" ||
  fail "$rule does not name the deployment's vendor id $vendor"

# ---- one start, with a fresh home --------------------------------------------------------------
# A key the program does not know makes it name the file it read in its log. The switches that
# turn the log on are beside the deployment file, where an administrator puts them, so that a
# log at all shows that the program read them there.
"$python" -c '
import json, sys
d = json.load(open(sys.argv[1])); d["install_check"] = True
json.dump(d, open(sys.argv[1], "w"), indent=4)' "$deployment"
printf 'logging_enabled = on\nlogging_to_file_enabled = on\n' >"$(dirname "$deployment")/features.cfg"
chmod 0644 "$(dirname "$deployment")/features.cfg"
# Installed, the folders above the program's are the system's (<prefix>/libexec/, <prefix>/, /):
# a features.cfg there that would serve the local API is not read, not even below a folder that
# holds a CMakeCache.txt (anyone can leave one in $HOME or /tmp): only the build tree the program
# was built in, with the program inside it, is searched above the program. (A stage inside the
# build folder itself is such a tree's; it is not checked then.)
above_checked=""
case "$(readlink -f "$stage")/" in
  "$(readlink -f "$build")"/*)
    echo "check-install: the stage lies in the build tree $build: the folders above the program are not checked"
    ;;
  *)
    for folder in "$(dirname "$program_dir")" "$(dirname "$(dirname "$program_dir")")"; do
      printf 'api_tester_enabled = on\n' >"$folder/features.cfg"
      chmod 0644 "$folder/features.cfg"
    done
    : >"$(dirname "$(dirname "$program_dir")")/CMakeCache.txt"
    above_checked=yes
    ;;
esac
program_environment --
# On the display the ctest entry gives it (tools/with-xvfb.sh), where the window has a class;
# elsewhere off screen, with a line.
on_display=""
if [[ -n ${DISPLAY:-} ]] && command -v xwininfo >/dev/null; then
  environment+=(QT_QPA_PLATFORM=xcb "DISPLAY=$DISPLAY")
  on_display=yes
elif [[ ${CI:-} == true ]]; then
  fail "no display (DISPLAY) or no xwininfo (x11-utils): the window's class cannot be read"
else
  echo "check-install: no display or no xwininfo: the window's class is not compared with StartupWMClass"
fi
program_start "$link"
program_wait_up
[[ $(readlink "/proc/$pid/exe") == "$(readlink -f "$program")" ]] || fail "the program running is not the installed one"
if [[ -n $on_display ]]; then
  # The classes of the display's windows ("instance" "class"): the program's are the only ones.
  classes=""
  for _ in $(seq 1 100); do
    classes=$(xwininfo -root -tree 2>/dev/null | sed -n 's/.*("[^"]*" "\([^"]*\)").*/\1/p' | sort -u)
    [[ -n $classes ]] && break
    sleep 0.1
  done
  [[ -n $classes ]] || fail "no window of the program has a class (WM_CLASS) on $DISPLAY"
  [[ $classes == "$wm_class" ]] ||
    fail "the window's class is '$(paste -sd, <<<"$classes")', the desktop entry's StartupWMClass '$wm_class'"
fi
if [[ -n $above_checked ]]; then
  served=$(find "$work/run" -name 'ombrisk_wemb_agent-*' 2>/dev/null)
  [[ -z $served ]] ||
    fail "the installed program read the features.cfg above its folder ($(dirname "$program_dir")/features.cfg): it serves the API at $served"
fi
program_quit
log=$(program_log)
[[ -n $log ]] || fail "the installed program did not read $(dirname "$deployment")/features.cfg (it kept no log)"
grep -qF "deployment file $deployment: unknown key \"install_check\"" <<<"$log" ||
  fail "the installed program did not read $deployment"
shown=""
[[ -z $on_display ]] || shown="; the window's class is the entry's StartupWMClass"
echo "check-install: installed under $stage, started and ended in order$shown"
