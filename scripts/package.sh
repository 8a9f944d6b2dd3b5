#!/usr/bin/env bash
# Builds the Debian package dist/numora_<version>_<arch>.deb: a Release build of only what ships
# (folder build-package/, kept between runs), CPack's DEB generator, then lintian (an error
# fails the script; warnings are listed and explained in the README). Prints the package's path
# last. NUMORA_SKIP_SETUP=1 leaves out scripts/setup.sh (the tests set it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ "${NUMORA_SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh
root=$(pwd)

# Dates written into the package (man page, metainfo, changelog): the last commit's time.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
# Debian's compiler and linker flags, all hardening on; they also map the source folder's path
# away (-ffile-prefix-map), so no build path ends up in the program.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The package's files are stripped (CPACK_STRIP_FILES): debug info would only cost build time.
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$cppflags $(dpkg-buildflags --get CFLAGS)"
cxxflags="$cppflags $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# Release without CMake's -O3: Debian's -O2 from the flags above.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DNUMORA_BUILD_TESTS=OFF -DNUMORA_BUILD_BENCH=OFF -DNUMORA_SANITIZE=OFF -DNUMORA_FUZZ=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build build-package -j"$(nproc)"

mkdir -p dist
rm -f dist/numora_*.deb
(cd build-package && cpack -G DEB -B "$root/dist" >/dev/null)
rm -rf dist/_CPack_Packages
deb=$(ls dist/numora_*.deb)

lintian --fail-on error --display-info "$deb"
echo "$deb"
