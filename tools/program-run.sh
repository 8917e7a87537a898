# shellcheck shell=bash disable=SC2154
# Sourced by the scripts that start OmbiQuen once to check it (tools/check-install.sh,
# tools/check-api-example.sh): a fresh home and fresh folders under $work, the program off
# screen, "up" when its window answers, and the end through "Quit App".
#   program_environment [--] [variable...]   fills the array `environment` for `env -i`, with
#                           these variables of the caller's besides the sanitizers' options
#   program_start <exe> [arguments]   sets `pid`
#   program_wait_up         fails unless the window answers within a minute
#   program_quit            "Quit App", then fails unless the program ends with exit code 0
# The caller defines fail() and sets `work`, `tools` and `python`.

program_environment() {
  local home=$work/home
  mkdir -p "$home" "$work/run" "$work/tmp"
  chmod 0700 "$work/run" "$work/tmp"
  environment=(PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" USER="ombi-check-$$"
    XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
    QT_QPA_PLATFORM=offscreen)
  local passed
  [[ ${1:-} == -- ]] && shift
  for passed in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS "$@"; do
    if [[ -n ${!passed:-} ]]; then environment+=("$passed=${!passed}"); fi
  done
}

program_start() {
  env -i "${environment[@]}" "$@" </dev/null >"$work/out" 2>"$work/err" &
  pid=$!
}

program_wait_up() {
  local _
  for _ in $(seq 1 120); do
    kill -0 "$pid" 2>/dev/null || fail "the program ended before its window was up"
    if env -i "${environment[@]}" "$python" "$tools/window-message.py" wait 0.5 2>/dev/null; then
      return 0
    fi
  done
  fail "the program's window did not come up within a minute"
}

program_quit() {
  env -i "${environment[@]}" "$python" "$tools/window-message.py" quit ||
    fail "cannot ask the program to quit"
  local status=0
  wait "$pid" || status=$?
  pid=
  [[ $status == 0 ]] || fail "the program ended with $status after Quit App"
}

program_cleanup() {
  if [[ -n ${pid:-} ]] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" || true
  fi
  rm -rf "$work"
}

program_log() {
  cat "$work"/tmp/ombi-*/com.ombi.OmbiQuen.ui.logs/*.log 2>/dev/null || true
}
