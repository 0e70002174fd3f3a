#!/usr/bin/env bash
# Fuzzes the frozen-loop blob reader for a bounded time.
#
#   tools/run-fuzz.sh [seconds]      (default 60)
#
# Builds the libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz, writes a seed corpus of valid
# 8 kHz blobs into build-fuzz/fuzz-seeds, and runs the fuzzer from it. New
# inputs are kept in memory only (blobs are megabytes each). Exits non-zero
# when the fuzzer finds a crash, a hang, a leak or a sanitizer report; the
# input that did it is left in build-fuzz/fuzz-artifacts.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKADRUNE_SANITIZE=address,undefined,fuzzer-no-link \
  -DKADRUNE_BUILD_FUZZ=ON -DKADRUNE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j4 --target kadrune_load_frozen_fuzz kadrune_frozen_seeds

seeds="$build/fuzz-seeds"
artifacts="$build/fuzz-artifacts"
mkdir -p "$seeds" "$artifacts"
"$build/tests/fuzz/kadrune_frozen_seeds" "$seeds"
list="$(find "$seeds" -name '*.blob' | sort | paste -sd, -)"
largest="$(find "$seeds" -name '*.blob' -printf '%s\n' | sort -n | tail -1)"

# A little above the seeds' size, so that inserted bytes are tried too.
"$build/tests/fuzz/kadrune_load_frozen_fuzz" \
  -seed_inputs="$list" \
  -max_len="$((largest + 64))" \
  -max_total_time="$seconds" \
  -timeout=30 \
  -rss_limit_mb=4096 \
  -artifact_prefix="$artifacts/" \
  -print_final_stats=1
