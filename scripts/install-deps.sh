#!/usr/bin/env bash
# Installs the Debian packages the engine, its tests and its tools need,
# when any is missing. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libcurl4-openssl-dev libssl-dev libboost-serialization-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsystemd-dev
  python3 openssl curl tmux
  chromium chromium-driver python3-selenium
  systemd
  dpkg-dev help2man lintian
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
