#!/usr/bin/env bash
# Builds the engine optimised and makes its Debian package,
# build/package/package/keptora_VERSION_ARCH.deb, which
#   apt-get install ./build/package/package/keptora_*.deb
# installs (as root). The service stays disabled until
#   systemctl enable --now keptora-crawler.service
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/package
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DKEPTORA_BUILD_TESTS=OFF \
  -DKEPTORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/package/keptora_*.deb
