#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build (see cmake/OmbiFuzz.cmake) and prints one line per
# target: clean, or what libFuzzer found and where it saved the input.
#   tools/run-fuzz.sh <build dir> [target ...]     (all targets when none is named)
# FUZZ_SECONDS (default 60) per target, FUZZ_JOBS (default 2) targets at a time.
set -euo pipefail

build=${1:?usage: tools/run-fuzz.sh <build dir> [target ...]}
shift
build=$(cd "$build" && pwd)
manifest=$build/fuzz_targets.txt
[[ -f $manifest ]] || { echo "no $manifest: configure the build with -DOMBI_FUZZ=ON" >&2; exit 2; }
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-2}

# One target: the tree's seeds are copied into the working corpus (which keeps what earlier
# runs found); the regressions are read as seeds too but never written to.
run_one() {
    local name=$1 exe=$2 seeds=$3 regressions=$4 max_len=$5 dict=$6
    local corpus=$build/corpus/$name artifacts=$build/artifacts/$name log=$build/logs/$name.log
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    [[ -d $seeds ]] && find "$seeds" -maxdepth 1 -type f ! -name '.*' -exec cp -n -t "$corpus" {} +
    # The targets' temporary trees go to memory when it can, where fsync costs nothing.
    local tmp
    tmp=$(mktemp -d "$( [[ -w /dev/shm ]] && echo /dev/shm || echo "$build")/ombi-fuzz-$name-XXXXXX")
    local args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048
                -artifact_prefix="$artifacts/" -print_final_stats=1 -close_fd_mask=3)
    [[ $dict != - ]] && args+=(-dict="$dict")
    local dirs=("$corpus")
    [[ -d $regressions ]] && dirs+=("$regressions")
    local status=0
    TMPDIR=$tmp "$exe" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
    rm -rf "$tmp"
    local found
    found=$(grep -o "Test unit written to .*" "$log" | tail -1 | sed 's/Test unit written to //' || true)
    if [[ $status -eq 0 ]]; then
        printf '%-18s clean (%s)\n' "$name" "$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2 " runs"}')"
    elif [[ -n $found ]]; then
        local kind
        kind=$(basename "$found" | cut -d- -f1)
        printf '%-18s %s: %s (log %s)\n' "$name" "$kind" "$found" "$log"
    else
        printf '%-18s failed with status %d (log %s)\n' "$name" "$status" "$log"
    fi
}
export -f run_one
export build seconds

selected=("$@")
lines=()
while read -r name exe seeds regressions max_len dict; do
    [[ -z $name ]] && continue
    if ((${#selected[@]})); then
        keep=0
        for s in "${selected[@]}"; do [[ $s == "$name" ]] && keep=1; done
        ((keep)) || continue
    fi
    lines+=("$name $exe $seeds $regressions $max_len $dict")
done <"$manifest"
((${#lines[@]})) || { echo "no fuzz target selected" >&2; exit 2; }

echo "Fuzzing ${#lines[@]} targets for ${seconds}s each, $jobs at a time"
summary=$(printf '%s\n' "${lines[@]}" | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _)
echo "$summary" | sort
! grep -qv ' clean ' <<<"$summary"
