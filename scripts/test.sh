#!/usr/bin/env bash
# Builds the engine three ways and runs every test in each: with
# AddressSanitizer and UndefinedBehaviorSanitizer, with ThreadSanitizer, and
# optimised with the standard library's checks (-O2 -D_GLIBCXX_ASSERTIONS,
# which also runs the pooled node allocator the sanitizers replace), and
# then (as root) installs and removes the optimised build's Debian package.
# On a fresh Debian machine (as root) it first installs whatever packages
# are missing. KEPTORA_BUILDS="asan tsan" picks some of the builds.
set -euo pipefail
cd "$(dirname "$0")/.."

"$(dirname "$0")/install-deps.sh"

jobs=$(nproc 2>/dev/null || echo 2)

run_build() {
  local name=$1
  shift
  local build=build/$name
  echo "=== $name build ==="
  cmake -S . -B "$build" -DKEPTORA_BUILD_BENCH=OFF "$@"
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
}

for build in ${KEPTORA_BUILDS:-asan tsan optimised}; do
  case $build in
    asan)
      ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1} \
      UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        run_build sanitize -DCMAKE_BUILD_TYPE=Debug -DKEPTORA_SANITIZE=ON ;;
    tsan)
      TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
        run_build tsan -DCMAKE_BUILD_TYPE=Debug -DKEPTORA_SANITIZE_THREAD=ON ;;
    optimised)
      run_build optimised -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O2 -g -D_GLIBCXX_ASSERTIONS" \
        -DCMAKE_INSTALL_PREFIX=/usr
      # The Debian package of this build, installed and removed on this
      # machine: as root only.
      if [ "$(id -u)" -eq 0 ]; then
        echo "=== package test ==="
        tests/package/test_package.sh build/optimised
      else
        echo "=== package test skipped: it installs a package, which needs root ==="
      fi ;;
    *)
      echo "unknown build: $build" >&2
      exit 2 ;;
  esac
done
