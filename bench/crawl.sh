#!/usr/bin/env bash
# The crawl bench alone: the engine crawling the 100,000-file fixture tree
# beside find and the bare walker, as bench/run.sh runs it. RUNS (default 5)
# sets the runs of each.
set -euo pipefail
cd "$(dirname "$0")/.."
"scripts/install-deps.sh"
build=build/release
jobs="${KEPTORA_BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target queue_bench bare_walker keptoractl KeptoraCrawler >/dev/null
data="$PWD/$build/bench-data"
tree="$data/crawl-tree"
"$build/bench/queue_bench" --prepare "$tree"
python3 bench/crawl_process.py "$build/app/KeptoraCrawler" "$tree" "$data/process" "${RUNS:-5}"
