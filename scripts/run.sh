#!/usr/bin/env bash
# Builds the engine (optimised) and shows a real backup: the reference
# server on a free port of this machine, the engine backing up a sample tree
# to it, and every file checked byte for byte against the server's copy.
# The sample (build/demo/sample) is made once and kept; the server's data
# and the engine's data folder start empty on every run, so every run is a
# first backup. Exits non-zero when a file is missing or differs. Extra
# arguments go to the engine; -h lists them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target KeptoraCrawler >/dev/null

engine="$build/app/KeptoraCrawler"
case "${1:-}" in
  -h | --help) exec "$engine" --custom -h ;;
esac
exec python3 scripts/backup_demo.py "$engine" "$PWD/build/demo" "$@"
