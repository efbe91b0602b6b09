#!/usr/bin/env bash
# Whole first backups of 20,000 small files by the engine to the reference
# server on loopback: the specified workers and eight side by side, the
# unchanged tree, the default mode a user gets, a round trip of 20 ms; beside
# restic backing up the same tree locally and to a REST repository over
# HTTPS (bench/backup_bench.py). One table, then lines starting with
# "TARGET" that state a target and whether this run meets it.
# KEPTORA_BENCH_JOBS sets the compile jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
jobs="${KEPTORA_BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target KeptoraCrawler request_bench >/dev/null

# The comparison needs restic and rclone (its REST server); as root they are
# installed when missing, otherwise that part is left out with a note.
if ! { command -v restic && command -v rclone; } >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends restic rclone >/dev/null 2>&1 ||
    { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends restic rclone >/dev/null; } ||
    echo "restic or rclone could not be installed; the comparison is left out"
fi

# The tree lives in the build tree, outside the temporary folder (which the
# engine never backs up), and is made once.
python3 bench/backup_bench.py "$build/app/KeptoraCrawler" "$PWD/$build/bench-data"
