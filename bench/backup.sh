#!/usr/bin/env bash
# A whole first backup of 100,000 small files by the engine to the reference
# server on loopback in the test mode, then a run on the unchanged tree, then
# a first backup in the default mode a user gets, beside restic backing up
# the same tree into a local repository (bench/backup_bench.py). Lines
# starting with "TARGET" state a target and whether this run meets it.
# KEPTORA_BENCH_JOBS sets the compile jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
jobs="${KEPTORA_BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target KeptoraCrawler request_bench >/dev/null

# The comparison needs restic; as root it is installed when missing,
# otherwise that part is left out with a note.
if ! command -v restic >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends restic >/dev/null 2>&1 ||
    { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends restic >/dev/null; } ||
    echo "restic could not be installed; the comparison is left out"
fi

# The tree lives in the build tree, outside the temporary folder (which the
# engine never backs up), and is made once.
python3 bench/backup_bench.py "$build/app/KeptoraCrawler" "$PWD/$build/bench-data"
