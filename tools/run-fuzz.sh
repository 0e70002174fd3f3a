#!/usr/bin/env bash
# Fuzzes the readers of outside bytes: the frozen-loop blob (raw bytes, and
# recipes that expand to a blob at 8 kHz), the plug-in's state chunk and the
# user preset files.
#
#   tools/run-fuzz.sh [seconds]        every target at once, each for the given
#                                      time (default 30)
#   tools/run-fuzz.sh --long [inputs]  each target in turn until it has run at
#                                      least that many inputs (default 10
#                                      million), on FUZZ_WORKERS processes
#                                      (default: half the cores)
#   FUZZ_TARGETS="state_chunk ..."     only these targets
#
# The bounded run builds the targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz and keeps new inputs in memory.
# Loading one 8 kHz blob clears, reads and checks 3.3 MB of rings, which
# AddressSanitizer makes about seven times slower; the long run therefore
# fuzzes a build with UndefinedBehaviorSanitizer only (build-fuzz-long, which
# also leaves the per-sample loops unchecked, see tests/fuzz/sanitize-ignore.txt),
# keeps each target's corpus in build-fuzz/corpus/<target>, and then runs
# every corpus input once more through the build with both sanitizers.
#
# Seeds are written into build-fuzz/seeds/<target>. Exits non-zero when a
# target finds a crash, a hang, a leak, a sanitizer report or a failed harness
# check; the input that did it is left in build-fuzz/artifacts/<target>.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
checked="$root/build-fuzz"
fast="$root/build-fuzz-long"
mode=bounded
if [ "${1:-}" = "--long" ]; then
  mode=long
  shift
fi
if [ "$mode" = bounded ]; then
  seconds="${1:-30}"
else
  inputs="${1:-10000000}"
fi
targets=(${FUZZ_TARGETS:-load_frozen frozen_recipe state_chunk preset_file})
cores="$(nproc)"
workers="${FUZZ_WORKERS:-$(( cores > 1 ? cores / 2 : 1 ))}"

# build <dir> <sanitizers> [ignorelist]
build() {
  cmake -S "$root" -B "$1" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only" \
    -DKADRUNE_SANITIZE="$2" -DKADRUNE_SANITIZE_IGNORELIST="${3:-}" \
    -DKADRUNE_BUILD_FUZZ=ON -DKADRUNE_BUILD_BENCH=OFF -DKADRUNE_REFERENCE_MATH=OFF >/dev/null
  cmake --build "$1" -j "${JOBS:-$cores}" --target kadrune_fuzz_targets
}

build "$checked" address,undefined,fuzzer-no-link
for t in "${targets[@]}"; do
  mkdir -p "$checked/seeds/$t" "$checked/artifacts/$t"
  "$checked/tests/fuzz/kadrune_fuzz_seeds" "$t" "$checked/seeds/$t"
done

# The largest input a target may grow to: a blob a little above its size, so
# that inserted bytes are tried too; a recipe with all its patches; a state
# chunk head with a recipe; a preset file of some hundred values.
max_len() {
  case "$1" in
    load_frozen) echo $(( $(find "$checked/seeds/$1" -type f -printf '%s\n' | sort -n | tail -1) + 64 )) ;;
    frozen_recipe) echo 12288 ;;
    state_chunk) echo 16384 ;;
    preset_file) echo 4096 ;;
  esac
}

seed_list() { find "$checked/seeds/$1" -type f | sort | paste -sd, -; }

# The sources that read a target's outside bytes, whose coverage the long
# run reports.
readers() {
  case "$1" in
    load_frozen | frozen_recipe) echo "LoopsModeState.cpp StateCodec.cpp" ;;
    state_chunk) echo "VrindlesState.cpp LoopsModeState.cpp" ;;
    preset_file) echo "UserPresetFiles.cpp WPresetStepper.cpp" ;;
  esac
}

# "file: covered/all edges" for each reader, from a run with -print_coverage=1.
reader_coverage() {
  awk -v files="$(readers "$1")" '
    BEGIN { n = split(files, list, " "); for (i = 1; i <= n; i++) want[list[i]] = 1 }
    /^(UN)?COVERED_FUNC:/ {
      match($0, /edges: [0-9]+\/[0-9]+/); split(substr($0, RSTART + 7, RLENGTH - 7), e, "/")
      file = $NF; sub(/:[0-9]+$/, "", file); sub(/.*\//, "", file)
      if (file in want) { got[file] += e[1]; all[file] += e[2] }
    }
    END { for (i = 1; i <= n; i++) printf "%s%s %d/%d edges", (i > 1 ? ", " : ""), list[i], got[list[i]], all[list[i]] }
  ' "$2"
}

# A hang is ten seconds per input; a state or preset input runs in
# microseconds, a blob in milliseconds.
common=(-timeout=10 -print_final_stats=1)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# Every input that carries a blob copies megabytes a few times over; glibc
# would map each such block fresh and the kernel clear its pages, which took
# most of the time. Keeping big blocks in the heap (on huge pages where the
# kernel has them) runs the state chunk target three times as fast.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:-glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824:glibc.malloc.hugetlb=1}"

failed_inputs() { find "$checked/artifacts/$1" -type f | wc -l; }

if [ "$mode" = bounded ]; then
  pids=()
  for t in "${targets[@]}"; do
    "$checked/tests/fuzz/kadrune_${t}_fuzz" "${common[@]}" -rss_limit_mb=2048 -seed_inputs="$(seed_list "$t")" \
      -max_len="$(max_len "$t")" -max_total_time="$seconds" \
      -artifact_prefix="$checked/artifacts/$t/" >"$checked/fuzz-$t.log" 2>&1 &
    pids+=($!)
  done
  status=0
  for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    if wait "${pids[$i]}"; then
      runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$checked/fuzz-$t.log")"
      cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$checked/fuzz-$t.log" | tail -1)"
      echo "fuzz $t: ${runs:-?} inputs in $seconds s, $cov, no failure"
    else
      status=1
      echo "fuzz $t: FAILED, see $checked/fuzz-$t.log and $checked/artifacts/$t/" >&2
      tail -40 "$checked/fuzz-$t.log" >&2
    fi
  done
  exit "$status"
fi

# The long campaign: a target's workers share one corpus folder and pick up
# each other's finds; each worker runs its share of the inputs. Whole blobs
# are megabytes each and libFuzzer keeps its corpus in memory, so the raw blob
# target instead runs many shorter jobs from the seeds, none of which grows
# past a couple of gigabytes.
build "$fast" undefined,fuzzer-no-link "$root/tests/fuzz/sanitize-ignore.txt"
status=0
for t in "${targets[@]}"; do
  corpus="$checked/corpus/$t"
  logs="$checked/logs/$t"
  rm -rf "$logs"
  mkdir -p "$corpus" "$logs"
  jobs="$workers"
  from=("$corpus" "$checked/seeds/$t")
  limits=(-rss_limit_mb=2048)
  if [ "$t" = load_frozen ]; then
    jobs=$(( (inputs + 249999) / 250000 ))
    from=(-seed_inputs="$(seed_list "$t")")
    limits=(-rss_limit_mb=3072 -malloc_limit_mb=2048)
  fi
  share=$(( (inputs + jobs - 1) / jobs ))
  start=$(date +%s)
  (cd "$logs" && "$fast/tests/fuzz/kadrune_${t}_fuzz" "${common[@]}" "${limits[@]}" -max_len="$(max_len "$t")" \
     -runs="$share" -jobs="$jobs" -workers="$workers" -print_coverage=1 \
     -artifact_prefix="$checked/artifacts/$t/" "${from[@]}" >/dev/null 2>&1) || true
  runs=0
  for log in "$logs"/fuzz-*.log; do
    r="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    runs=$(( runs + ${r:-0} ))
  done
  best="$(grep -ho 'cov: [0-9]* ft: [0-9]*' "$logs"/fuzz-*.log | sort -t' ' -k2 -n | tail -1)"
  bestlog="$(grep -l "$best" "$logs"/fuzz-*.log | head -1)"
  pcs="$(grep -ho 'PC tables ([0-9]* PCs)' "$logs"/fuzz-*.log | head -1 | grep -o '[0-9]*')"
  elapsed=$(( $(date +%s) - start ))
  # Every input the campaign kept, once more with both sanitizers.
  if ! "$checked/tests/fuzz/kadrune_${t}_fuzz" "${common[@]}" -rss_limit_mb=4096 -max_len="$(max_len "$t")" -runs=0 \
       -print_coverage=1 "$corpus" "$checked/seeds/$t" >"$logs/replay.log" 2>&1; then
    echo "fuzz $t: the corpus replay with both sanitizers FAILED, see $logs/replay.log" >&2
    status=1
  fi
  replay="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$logs/replay.log" | tail -1)"
  result="no failure"
  if [ "$(failed_inputs "$t")" -gt 0 ]; then
    result="FAILED, see $checked/artifacts/$t/"
    status=1
  fi
  echo "fuzz $t: $runs inputs on $workers workers in $elapsed s, best $best of ${pcs:-?} PCs;" \
    "corpus $(find "$corpus" -type f | wc -l) inputs, replayed with both sanitizers: $replay" \
    "(readers: $(reader_coverage "$t" "$logs/replay.log"); in the best job: $(reader_coverage "$t" "$bestlog")); $result"
done
exit "$status"
