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
cmake --build "$build" -j "$jobs" --target foundation_bench path_tree_memory upload_bench queue_bench checksum_bench \
  sender_bench watcher_bench bare_walker keptoractl KeptoraCrawler >/dev/null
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
echo

# The watcher: a write's way to its report, and arming it on many folders.
"$build/bench/watcher_bench" "$data/watcher"
echo

# The same crawl as a user sees it: the whole engine process from launch
# until every file is queued, beside find in the same run.
python3 bench/crawl_process.py "$build/app/KeptoraCrawler" "$tree" "$data/process" 5

# Hashing as an upload does it: a 1 GiB file read in 1 MiB segments, each
# checksummed, beside OpenSSL's own SHA-1 rate over 16 KiB blocks.
big="$data/gib.bin"
[ "$(stat -c %s "$big" 2>/dev/null || echo 0)" = 1073741824 ] || head -c 1073741824 /dev/urandom >"$big"
openssl_rate=$(openssl speed -evp sha1 -seconds 3 -bytes 16384 2>/dev/null | awk '/^sha1/ {sub("k", "", $2); print $2 * 1000}')
"$build/bench/checksum_bench" "$big" "$openssl_rate"
echo

# The file sender uploading the same 1 GiB file in 1 MiB segments to the
# reference server (which writes what it receives to disk): time, CPU and
# peak memory of the engine's side.
state="$data/refserver-state.json"
python3 tests/network/refserver_fixture.py start "$state"
port=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["port"])' "$state")
ca=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["ca"])' "$state")
"$build/bench/sender_bench" "$port" "$ca" "$big" || true
python3 tests/network/refserver_fixture.py stop "$state"
echo

# Upload throughput against a local HTTPS sink, the engine beside the curl
# command line posting the same 1 MiB segments over one connection.
certs="$data/sink-certs"
[ -s "$certs/server.pem" ] || sh tools/refserver/make-certs.sh "$certs" >/dev/null 2>&1
sink_out="$data/sink.port"
python3 bench/https_sink.py "$certs/server.pem" "$certs/server.key" >"$sink_out" &
sink=$!
for _ in $(seq 1 100); do [ -s "$sink_out" ] && break; sleep 0.1; done
port=$(head -1 "$sink_out")
segment="$data/segment.bin"
head -c 1048576 /dev/urandom >"$segment"
# 2 GiB each, best of three, alternating: long enough that one slow moment
# of the machine does not decide the figure.
mib=2048
urls=()
for _ in $(seq 1 "$mib"); do urls+=(-o /dev/null "https://127.0.0.1:$port/"); done
echo "upload, $mib MiB in 1 MiB segments over one HTTPS connection to a local sink, best of 3"
curl_ns=""
engine_rate=0
peak=0
for _ in 1 2 3; do
  start=$(date +%s%N)
  curl -s --cacert "$certs/ca.pem" -H "Content-Type: application/octet-stream" --data-binary @"$segment" "${urls[@]}"
  elapsed=$(( $(date +%s%N) - start ))
  if [ -z "$curl_ns" ] || [ "$elapsed" -lt "$curl_ns" ]; then curl_ns=$elapsed; fi
  "$build/bench/upload_bench" "$port" "$certs/ca.pem" "$mib" >"$data/upload.txt"
  rate=$(grep -o '[0-9.]* MiB/s' "$data/upload.txt" | head -1 | cut -d' ' -f1)
  engine_rate=$(awk -v a="$engine_rate" -v b="$rate" 'BEGIN { print (b > a ? b : a) }')
  peak=$(grep -o 'memory [0-9.]*' "$data/upload.txt" | cut -d' ' -f2)
done
awk -v ns="$curl_ns" -v m="$mib" 'BEGIN { printf "  curl --data-binary: %7.1f MiB/s\n", m / (ns / 1e9) }'
printf "  engine PostBytes:   %7.1f MiB/s   (peak resident memory %s MiB)\n" "$engine_rate" "$peak"
awk -v e="$engine_rate" -v ns="$curl_ns" -v m="$peak" -v size="$mib" 'BEGIN {
  c = size / (ns / 1e9)
  printf "  TARGET  engine at least 95%% of curl: %.0f%% -> %s\n", 100 * e / c, (e >= 0.95 * c ? "met" : "NOT MET")
  printf "  TARGET  resident memory below 64 MiB: %.1f MiB -> %s\n", m, (m < 64 ? "met" : "NOT MET") }'
kill "$sink" 2>/dev/null || true
echo

# A whole backup as a user gets it: 100,000 small files to the reference
# server, the same tree unchanged once more, and restic beside it.
bench/backup.sh
