#!/usr/bin/env bash
# The Debian package of a build, as an administrator meets it: made with
# cpack, checked by lintian (no errors), installed with apt-get, its files,
# group, unit and programs checked, the service enabled as the README says
# (without starting it: no account is set up here), then removed (the
# service disabled, the data kept) and purged (the data's place named, the
# data still kept). Needs root and a machine without the package.
#
#   tests/package/test_package.sh BUILD_FOLDER
set -euo pipefail

build=$(cd "$1" && pwd)
unit=keptora-crawler.service
unit_file=/usr/lib/systemd/system/$unit
wants=/etc/systemd/system/multi-user.target.wants/$unit
data=/var/lib/keptora
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "package test FAILED: $*" >&2
  exit 1
}
step() { echo "--- $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root (it installs and removes the package)"
if dpkg-query -W -f='${Status}' keptora 2>/dev/null | grep -q ' installed$'; then
  fail "the package keptora is installed already; remove it first"
fi
# A marker of our own in the data folder: the folder may hold a real
# engine's data, which the test leaves exactly as it found it.
made_data=no
[ -d "$data" ] || made_data=yes
marker="$data/package-test-marker.$$"
cleanup() {
  rm -f "$marker"
  [ "$made_data" = yes ] && rmdir "$data" 2>/dev/null || true
}
trap cleanup EXIT

step "cpack -G DEB"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/keptora_*.deb)
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no library dependencies computed: $(dpkg-deb -f "$deb" Depends)"

step "lintian"
linted=0
lint=$(lintian --fail-on error "$deb" 2>&1) || linted=$?
grep -v '^running with root privileges' <<<"$lint" || true
[ "$linted" -eq 0 ] || fail "lintian reports errors"

step "apt-get install"
installed=$(apt-get install -y "$deb" 2>&1) || fail "apt-get install failed: $installed"
grep -q "systemctl enable --now $unit" <<<"$installed" || fail "the install does not say how to enable the service"

step "the files"
for program in /usr/bin/KeptoraCrawler /usr/bin/keptoractl /usr/bin/keptora-refserver; do
  [ -x "$program" ] || fail "$program is missing"
done
for file in "$unit_file" /usr/share/man/man8/KeptoraCrawler.8.gz /usr/share/man/man1/keptoractl.1.gz \
  /usr/share/man/man1/keptora-refserver.1.gz /usr/share/doc/keptora/copyright /usr/share/doc/keptora/changelog.gz \
  /usr/share/doc/keptora/README.md /usr/share/keptora/refserver/refserver.py; do
  [ -f "$file" ] || fail "$file is missing"
done
grep -qx 'ExecStart="/usr/bin/KeptoraCrawler"' "$unit_file" || fail "the unit does not run the installed engine"
getent group keptora >/dev/null || fail "no group keptora"
systemd-analyze verify "$unit_file" || fail "systemd-analyze verify $unit_file"
[ "$(keptoractl --version)" = "keptoractl $(dpkg-deb -f "$deb" Version)" ] || fail "keptoractl --version: $(keptoractl --version)"
[[ "$(KeptoraCrawler --version)" == "KeptoraCrawler $(dpkg-deb -f "$deb" Version) "* ]] || fail "KeptoraCrawler --version: $(KeptoraCrawler --version)"
keptora-refserver --help >/dev/null || fail "keptora-refserver --help"
zcat /usr/share/man/man1/keptoractl.1.gz | grep -q 'status' || fail "keptoractl's manual page lists no commands"

step "the service: disabled until enabled"
[ "$(systemctl is-enabled $unit 2>&1)" = disabled ] || fail "the service is $(systemctl is-enabled $unit 2>&1) after the install"
systemctl enable "$unit" >/dev/null 2>&1 || fail "systemctl enable $unit"
[ "$(systemctl is-enabled $unit 2>&1)" = enabled ] || fail "systemctl enable did not enable the service"
mkdir -p "$data"
echo "the engine's data" >"$marker"

step "apt-get remove"
removed=$(apt-get remove -y keptora 2>&1) || fail "apt-get remove failed: $removed"
[ ! -e /usr/bin/KeptoraCrawler ] || fail "the engine is still installed"
[ ! -e "$unit_file" ] || fail "the unit is still installed"
[ ! -L "$wants" ] || fail "the service is still enabled after the removal ($wants)"
[ -f "$marker" ] || fail "the removal deleted the engine's data"
getent group keptora >/dev/null || fail "the removal deleted the group"

step "apt-get purge"
purged=$(apt-get purge -y keptora 2>&1) || fail "apt-get purge failed: $purged"
grep -q "data was kept in $data" <<<"$purged" || fail "the purge does not say where the data is: $purged"
! dpkg-query -W -f='${Status}' keptora 2>/dev/null | grep -q ' installed$' || fail "the package is still known to dpkg"
[ -f "$marker" ] || fail "the purge deleted the engine's data"

echo "package test passed"
