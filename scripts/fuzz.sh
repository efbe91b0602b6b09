#!/usr/bin/env bash
# A longer fuzzing campaign than the replay the tests run: each target built
# with clang for libFuzzer (with the address and undefined-behaviour
# sanitizers) and run for SECONDS_EACH seconds (default 300) on a copy of
# its seed corpus. New inputs stay in build/fuzz/corpus-TARGET; a crash
# leaves its input in build/fuzz/ and ends the script with a failure.
#
#     scripts/fuzz.sh [SECONDS_EACH]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if ! command -v clang++ >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -q --no-install-recommends clang
fi
seconds="${1:-300}"
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEPTORA_FUZZ=ON \
  -DKEPTORA_WERROR=OFF -DKEPTORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_received_message fuzz_backup_cycle_archive \
  >/dev/null
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp"
status=0
for target in received_message backup_cycle_archive; do
  corpus="$build/corpus-$target"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/$target/* "$corpus/" 2>/dev/null || true
  echo "== $target, $seconds s"
  if ! (cd "$build" && "./tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        "corpus-$target" 2>&1 | grep -E "^#[0-9]+ +DONE|stat::number_of_executed_units|ERROR|SUMMARY|Test unit written"); then
    :
  fi
  if ls "$build"/crash-* "$build"/leak-* "$build"/timeout-* >/dev/null 2>&1; then status=1; fi
done
exit $status
