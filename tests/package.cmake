# The Debian package: scripts/package.sh builds it (its own Release build in build-package/,
# reused between runs, or the build NUMORA_PACKAGE_BUILD names: scripts/test.sh's),
# tests/package/check-package.sh unpacks and checks it and starts the unpacked program. Without the packaging tools: a failure under CI=true, skipped elsewhere.
if(NUMORA_BUILD_GUI)
  add_test(NAME PackageDeb COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package/check-package.sh ${PROJECT_SOURCE_DIR})
  # Without NUMORA_PACKAGE_BUILD the longest test by far (a build of its own): started first.
  set_tests_properties(PackageDeb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 LABELS package
    RESOURCE_LOCK numora-package-build COST 10000)
endif()
