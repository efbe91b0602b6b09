#!/usr/bin/env bash
# Builds the benchmarks optimised and prints every figure. Lines starting
# with "TARGET" state a target and whether this run meets it.
# KEPTORA_BENCH_JOBS sets the compile jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
"scripts/install-deps.sh"
build=build/release
jobs="${KEPTORA_BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target foundation_bench path_tree_memory queue_bench >/dev/null
"$build/bench/foundation_bench" --benchmark_counters_tabular=true
echo
"$build/bench/path_tree_memory"
echo

# The crawl fixture lives in the build tree, outside the temporary folder
# (which the engine never backs up), and is built once.
data="$PWD/$build/bench-data"
tree="$data/crawl-tree"
mkdir -p "$data/engine-home"
"$build/bench/queue_bench" --prepare "$tree"

# The reference for the crawl rate: find listing every file with its size
# and time, warm cache, best of three.
find "$tree" -type f -printf '%s %T@\n' >/dev/null
find_ns=""
for _ in 1 2 3; do
  start=$(date +%s%N)
  find "$tree" -type f -printf '%s %T@\n' >/dev/null
  elapsed=$(( $(date +%s%N) - start ))
  if [ -z "$find_ns" ] || [ "$elapsed" -lt "$find_ns" ]; then find_ns=$elapsed; fi
done

# The engine's data folder goes to the bench folder, not the user's. The
# crawl runs in a process of its own, so that the million-file tree of the
# memory figures neither crowds its caches nor its allocator.
KEPTORAHOME="$data/engine-home" "$build/bench/queue_bench" --only memory
KEPTORAHOME="$data/engine-home" "$build/bench/queue_bench" --tree "$tree" --find-ns "$find_ns" --only crawl
