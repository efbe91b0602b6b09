#!/usr/bin/env bash
# Builds the engine (optimised) and runs it as a console program with its
# built-in defaults. Extra arguments are passed to the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target KeptoraCrawler >/dev/null
exec "$build/app/KeptoraCrawler" --custom "$@"
