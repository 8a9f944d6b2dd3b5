# Faults, bad input and crashes: damaged settings files, refused writes, a reader that goes away,
# the process killed in the middle of a batch, secrets kept out of every output.
add_executable(test_faults
  ${CMAKE_CURRENT_LIST_DIR}/test_settings_faults.cpp
)
target_link_libraries(test_faults PRIVATE numora_test_support GTest::gtest_main)
gtest_discover_tests(test_faults NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)
