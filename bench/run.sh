#!/usr/bin/env bash
# Builds the benchmarks optimised and prints every figure.
set -euo pipefail
cd "$(dirname "$0")/.."
"scripts/install-deps.sh"
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target foundation_bench path_tree_memory >/dev/null
"$build/bench/foundation_bench" --benchmark_counters_tabular=true
"$build/bench/path_tree_memory"
