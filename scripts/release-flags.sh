# Sourced by scripts/package.sh and scripts/test.sh: the CMake arguments of a build with Debian's
# compiler and linker flags, as the package is built, in the array release_cmake_args.
# Dates written into the package (man page, metainfo, changelog): the last commit's time.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
# All hardening on; the flags also map the source folder's path away (-ffile-prefix-map), so no
# build path ends up in the program. The package's files are stripped (CPACK_STRIP_FILES): debug
# info would only cost build time.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
release_cppflags=$(dpkg-buildflags --get CPPFLAGS)
release_ldflags=$(dpkg-buildflags --get LDFLAGS)
# Release without CMake's -O3: Debian's -O2 from the flags above.
release_cmake_args=(
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG
  "-DCMAKE_C_FLAGS=$release_cppflags $(dpkg-buildflags --get CFLAGS)"
  "-DCMAKE_CXX_FLAGS=$release_cppflags $(dpkg-buildflags --get CXXFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$release_ldflags" "-DCMAKE_SHARED_LINKER_FLAGS=$release_ldflags"
  "-DCMAKE_MODULE_LINKER_FLAGS=$release_ldflags"
)
