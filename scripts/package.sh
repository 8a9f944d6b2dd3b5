#!/usr/bin/env bash
# Builds the Debian package dist/numora_<version>_<arch>.deb: a Release build with Debian's flags
# of only what ships (folder build-package/, kept between runs), CPack's DEB generator, then
# lintian (an error fails the script; tests/package/check-package.sh fails on a warning). What
# lintian still reports are informational notes: binary-has-unneeded-section .comment (CPack
# strips with plain strip, which keeps the compiler's version note) and spelling-error-in-binary
# (strings of the statically linked SQLiteCpp, or two neighbouring strings read as one); see
# docs/development.md#builds-and-the-package. Prints the package's path last. NUMORA_SKIP_SETUP=1 leaves out scripts/setup.sh (the tests set it).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
[ "${NUMORA_SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh
root=$(pwd)

source scripts/release-flags.sh
# NUMORA_PACKAGE_BUILD: a build folder configured with the same arguments (the test command's
# build, tests included: nothing of them is installed), packed as it is instead of building
# build-package/.
build=${NUMORA_PACKAGE_BUILD:-}
if [ -n "$build" ]; then
  for arg in "${release_cmake_args[@]}"; do
    name=${arg#-D}
    name=${name%%=*}
    cached=$(sed -n "s/^$name:[A-Z]*=//p" "$build/CMakeCache.txt")
    if [ "$cached" != "${arg#*=}" ]; then
      echo "$build is not configured with the package's flags ($name: '$cached')" >&2
      exit 1
    fi
  done
else
  build=build-package
  cmake -S . -B "$build" -G Ninja "${release_cmake_args[@]}" \
    -DNUMORA_BUILD_TESTS=OFF -DNUMORA_BUILD_BENCH=OFF -DNUMORA_SANITIZE=OFF -DNUMORA_FUZZ=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)"

mkdir -p dist
rm -f dist/numora_*.deb
(cd "$build" && cpack -G DEB -B "$root/dist" >/dev/null)
rm -rf dist/_CPack_Packages
deb=$(ls dist/numora_*.deb)

lintian --fail-on error --display-info "$deb"
echo "$deb"
