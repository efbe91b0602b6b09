#!/usr/bin/env bash
# Builds the engine optimised, as Debian builds its packages, and makes its
# Debian package,
# build/package/package/keptora_VERSION_ARCH.deb, which
#   apt-get install ./build/package/package/keptora_*.deb
# installs (as root). The service stays disabled until
#   systemctl enable --now keptora-crawler.service
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build/package
# Debian's flags for a package, with every hardening it offers (stack
# protector, fortified functions, read-only relocations bound at start).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DKEPTORA_BUILD_TESTS=OFF \
  -DKEPTORA_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/package/keptora_*.deb
