# Faults, bad input and crashes: damaged settings files, refused writes, a reader that goes away,
# the process killed in the middle of a batch, secrets kept out of every output.
add_executable(test_faults
  ${CMAKE_CURRENT_LIST_DIR}/test_settings_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_refused_writes.cpp
)
target_link_libraries(test_faults PRIVATE numora_test_support GTest::gtest_main)
gtest_discover_tests(test_faults NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES LABELS core)

# The crash runner: a never-ending batch that the crash test kills with SIGKILL.
add_executable(numora_crash_runner ${CMAKE_CURRENT_LIST_DIR}/crash/CrashBatchRunner.cpp)
target_link_libraries(numora_crash_runner PRIVATE numora_test_support)

add_executable(test_crash ${CMAKE_CURRENT_LIST_DIR}/test_crash.cpp)
target_link_libraries(test_crash PRIVATE numora_test_support GTest::gtest_main)
target_compile_definitions(test_crash PRIVATE NUMORA_CRASH_RUNNER="$<TARGET_FILE:numora_crash_runner>")
add_dependencies(test_crash numora_crash_runner)
gtest_discover_tests(test_crash NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 900 LABELS crash)

# Secrets: the headless demo runs a batch; its outputs and files are searched for key B and the mask values.
add_executable(test_secrets ${CMAKE_CURRENT_LIST_DIR}/test_secrets.cpp)
target_link_libraries(test_secrets PRIVATE numora_test_support numora_journal_program GTest::gtest_main)
target_compile_definitions(test_secrets PRIVATE NUMORA_DEMO_EXE="$<TARGET_FILE:numora-demo>"
  NUMORA_DEMO_CARDSYSTEM="${PROJECT_SOURCE_DIR}/demo/cardsystem-demo.ini")
add_dependencies(test_secrets numora-demo)
# The token's path whose memory test_secrets reads.
add_executable(pkcs11_probe ${CMAKE_CURRENT_LIST_DIR}/pkcs11_probe.cpp)
target_link_libraries(pkcs11_probe PRIVATE numora_test_support)
target_compile_definitions(test_secrets PRIVATE NUMORA_PKCS11_PROBE="$<TARGET_FILE:pkcs11_probe>")
add_dependencies(test_secrets pkcs11_probe)
gtest_discover_tests(test_secrets NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)

# The headless demo's command line.
add_executable(test_demo_program ${CMAKE_CURRENT_LIST_DIR}/test_demo_program.cpp)
target_link_libraries(test_demo_program PRIVATE numora_test_process GTest::gtest_main)
target_compile_definitions(test_demo_program PRIVATE NUMORA_DEMO_EXE="$<TARGET_FILE:numora-demo>"
  NUMORA_VERSION="${PROJECT_VERSION}")
add_dependencies(test_demo_program numora-demo)
gtest_discover_tests(test_demo_program NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)

# Card swaps and pcscd going away on the PC/SC backend, through pcscd and the virtual card (one test at a time).
add_executable(test_pcsc_faults
  ${CMAKE_CURRENT_LIST_DIR}/pcsc/PcscTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_faults.cpp
)
target_link_libraries(test_pcsc_faults PRIVATE numora_pcsc_testbed numora_reader_pcsc numora_test_support)
gtest_discover_tests(test_pcsc_faults NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
  PROPERTIES RESOURCE_LOCK pcscd TIMEOUT 300)
