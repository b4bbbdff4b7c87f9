#!/usr/bin/env bash
# Builds the Debian package into build-package/ and checks it with lintian
# and the desktop entry with desktop-file-validate.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
need=()
for p in dpkg-dev scdoc lintian desktop-file-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
# The distribution's hardening flags (fortified functions, stack protector,
# full RELRO with immediate binding, PIE).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# -Wno-restrict: GCC 12 misreads std::string's copies under these flags.
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) -Wno-restrict"
ldflags=$(dpkg-buildflags --get LDFLAGS)
BUILD_DIR=build-package scripts/setup.sh -DCMAKE_BUILD_TYPE=Release -DDOWNLOAD_TESTS=OFF -DDOWNLOAD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
(cd build-package && cpack -G DEB >/dev/null)
deb=$(ls -t build-package/download_*.deb | head -1)
echo "package: $deb"
desktop-file-validate packaging/download.desktop && echo "desktop-file-validate: no remarks"
# The remarks lintian still has are listed in docs/packaging.md.
lintian --no-tag-display-limit "$deb" || true
