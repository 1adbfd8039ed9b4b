#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan (every library they link is
# instrumented, not only the harness) and runs each for a given time on a copy of its seed corpus,
# so the seeds in the tree only change by hand. An input that crashes, leaks, hangs or runs out of
# memory is kept as a new seed file in the target's corpus ("crash-<sha1>" and so on): the replay
# test in CTest then fails on it until the fault is fixed, and keeps checking the fix afterwards.
#
# Usage: scripts/fuzz.sh [seconds per target (default 60)] [pattern of target names (default all)]
# Environment: QUENLET_FUZZ_BUILD (build folder, default build-fuzz), QUENLET_FUZZ_JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
pattern=${2:-}
build=${QUENLET_FUZZ_BUILD:-$root/build-fuzz}
jobs=${QUENLET_FUZZ_JOBS:-$(nproc)}

case "$seconds" in
  ''|*[!0-9]*) echo "fuzz.sh: the time per target is a whole number of seconds, not '$seconds'" >&2; exit 2 ;;
esac

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUENLET_FUZZ=ON -DQUENLET_BUILD_TESTS=OFF -DQUENLET_BUILD_BENCH=OFF
fi
cmake --build "$build" --target quenlet_fuzz_targets -j "$jobs"

list="$build/fuzz-targets.txt"
if [ ! -s "$list" ]; then
  echo "fuzz.sh: no fuzz targets listed in $list" >&2
  exit 2
fi

# Leaks count per input; a slow input is a finding too.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlet-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

found=0
ran=0
while IFS=$'\t' read -r name program corpus; do
  [ -n "$name" ] || continue
  if [ -n "$pattern" ] && [[ "$name" != *$pattern* ]]; then
    continue
  fi
  ran=$((ran + 1))
  copy="$work/$name/corpus"
  artifacts="$work/$name/artifacts"
  mkdir -p "$copy" "$artifacts"
  if [ -d "$corpus" ]; then
    cp -R "$corpus/." "$copy/"
  fi
  echo "== $name: ${seconds}s on $(find "$copy" -type f | wc -l) seeds"
  status=0
  "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$copy" >"$work/$name/log" 2>&1 || status=$?
  grep -E "^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added):" \
    "$work/$name/log" || true
  kept=0
  for artifact in "$artifacts"/*; do
    [ -f "$artifact" ] || continue
    mkdir -p "$corpus"
    cp "$artifact" "$corpus/$(basename "$artifact")"
    echo "   kept $(basename "$artifact") in ${corpus#"$root"/}"
    kept=$((kept + 1))
  done
  if [ "$kept" -gt 0 ] || [ "$status" -ne 0 ]; then
    found=$((found + 1))
    echo "   $name stopped with status $status; its log:"
    tail -n 40 "$work/$name/log" | sed 's/^/   | /'
  fi
done <"$list"

if [ "$ran" -eq 0 ]; then
  echo "fuzz.sh: no target matches '$pattern'" >&2
  exit 2
fi
echo "fuzz.sh: $ran targets, $found with findings"
[ "$found" -eq 0 ]
