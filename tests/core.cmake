# The issuing core: settings file, card rules, card-system file, file locations, issuing tick.
# The tests' harness without the system's code (tests/support/): child processes, temporary folders.
add_library(numora_test_process STATIC ${CMAKE_CURRENT_LIST_DIR}/support/ChildProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/TempDir.cpp ${CMAKE_CURRENT_LIST_DIR}/support/Unprivileged.cpp)
target_include_directories(numora_test_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
add_library(numora_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/TestSupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/IssuingFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/support/SecretNeedles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/SoftHsmTestBed.cpp)
target_include_directories(numora_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} PRIVATE ${NUMORA_PKCS11_INCLUDE_DIR})
target_link_libraries(numora_test_support PUBLIC numora_test_process numora_issuing numora_reader GTest::gtest)

add_executable(test_core
  ${CMAKE_CURRENT_LIST_DIR}/test_settings_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_card_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_card_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_mad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_diversification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_file_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_issuing_tick.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_sqlite_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_issuance_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_reissue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_roster_issuing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_station_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_card_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_number_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_card_return.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_rekey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_outbox_relay.cpp
)
target_link_libraries(test_core PRIVATE numora_test_support GTest::gtest_main)
target_compile_definitions(test_core PRIVATE NUMORA_DEMO_CARDSYSTEM="${PROJECT_SOURCE_DIR}/demo/cardsystem-demo.ini")
gtest_discover_tests(test_core NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES LABELS core)

# The master key in a PKCS#11 token, with SoftHSM (one token per test process: SOFTHSM2_CONF).
add_executable(test_pkcs11 ${CMAKE_CURRENT_LIST_DIR}/test_pkcs11.cpp)
target_link_libraries(test_pkcs11 PRIVATE numora_test_support GTest::gtest_main)
gtest_discover_tests(test_pkcs11 NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES LABELS core)
