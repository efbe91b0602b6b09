#!/usr/bin/env bash
# Builds the engine (optimised) and runs its main job as a console program:
# it makes a sample folder with some files, crawls and queues it, and prints
# the status block every second. Type "s" and Enter to suspend, "q" and
# Enter to stop. Without a terminal on standard input it stops by itself
# after RUN_SECONDS (default 20). Extra arguments go to the engine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEPTORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target KeptoraCrawler >/dev/null

demo="$PWD/build/demo"
sample="$demo/sample"
if [ ! -d "$sample" ]; then
  mkdir -p "$sample/Documents/Letters" "$sample/Pictures" "$sample/Projects/src"
  for i in $(seq 1 40); do printf 'letter %s\n' "$i" >"$sample/Documents/Letters/letter-$i.txt"; done
  for i in $(seq 1 20); do head -c 2048 /dev/urandom >"$sample/Pictures/photo-$i.jpg"; done
  for i in $(seq 1 30); do printf 'int f%s() { return %s; }\n' "$i" "$i" >"$sample/Projects/src/f$i.cpp"; done
  printf 'notes\n' >"$sample/Documents/notes.doc"
fi

engine=("$build/app/KeptoraCrawler" --custom --dataFolder "$demo/data" --backupFolder "$sample" "$@")
if [ -t 0 ]; then
  exec "${engine[@]}"
fi
# No one to type "q": stop it like a service manager would.
"${engine[@]}" </dev/null &
pid=$!
sleep "${RUN_SECONDS:-20}"
kill -TERM "$pid" 2>/dev/null || true
wait "$pid"
