#!/usr/bin/env bash
# Checks that every library and test program still compiles however its files are batched:
# configures a scratch build in which each target's files form one batch, and runs only the
# compiler's syntax check over every batch. Prints the compile errors, exits non-zero on any.
#   tools/check-batches.sh [build folder, default build/batches] [targets]
# `targets`, an extended regular expression, keeps only the batches of targets whose object
# paths match it ("platform_tests|ombi_ferrin\.dir"); without it every target is checked.
# JOBS, when set, is how many compiles run at once (ninja's own default otherwise).
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/batches}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
# A compiler launcher that checks syntax only, and leaves the empty object and dependency
# files the build expects.
cat > "$dir/syntax-only" <<'SH'
#!/usr/bin/env bash
out=""; dep=""; prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  [ "$prev" = "-MF" ] && dep=$a
  prev=$a
done
"$@" -fsyntax-only || exit 1
[ -n "$out" ] && : > "$out"
[ -n "$dep" ] && printf '%s:\n' "$out" > "$dep"
exit 0
SH
chmod +x "$dir/syntax-only"
# Links of those empty objects cannot succeed, and a test program that waits for a program it
# runs (frontend_tests for OmbiQuen) would never be checked: the links only leave their output.
cat > "$dir/no-link" <<'SH'
#!/usr/bin/env bash
out=""; prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
[ -n "$out" ] && : > "$out"
exit 0
SH
chmod +x "$dir/no-link"
cmake -S . -B "$dir" -G Ninja -DOMBI_UNITY=ON -DOMBI_UNITY_BATCH=100000 \
      -DOMBI_UNITY_TEST_BATCH=100000 -DOMBI_BUILD_BENCHMARKS=OFF -DOMBI_WERROR=OFF \
      -DCMAKE_CXX_COMPILER_LAUNCHER="$dir/syntax-only" \
      -DCMAKE_CXX_LINKER_LAUNCHER="$dir/no-link" >/dev/null || exit 1
targets=$(ninja -C "$dir" -t targets all | sed -n 's/^\(.*_batches\/batch_[0-9]*\.cpp\.o\): .*/\1/p')
if [ -n "${2:-}" ]; then
  targets=$(printf '%s\n' $targets | grep -E -- "$2")
  [ -n "$targets" ] || { echo "no batch matches $2" >&2; exit 1; }
fi
# The syntax check leaves no list of the headers and sources a batch includes, so ninja cannot
# tell a batch whose files changed since the last check: every batch is checked again.
(cd "$dir" && rm -f $targets)
ninja -C "$dir" -k 0 ${JOBS:+-j "$JOBS"} $targets > "$dir/batch-check.log" 2>&1
if grep -q "^FAILED" "$dir/batch-check.log"; then
  grep -E "error:|^FAILED" "$dir/batch-check.log"
  echo "some files cannot share a batch: see above ($dir/batch-check.log)" >&2
  exit 1
fi
echo "every batch compiles"
