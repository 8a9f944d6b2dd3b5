# The PN532 backend on libnfc, tested through the real libnfc driver against an emulated PN532
# on a pseudo-terminal. The tests never touch real serial devices.
find_package(Threads REQUIRED)
add_library(numora_pn532emu STATIC ${CMAKE_CURRENT_LIST_DIR}/pn532emu/Pn532Emulator.cpp)
target_include_directories(numora_pn532emu PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(numora_pn532emu PUBLIC numora_reader Threads::Threads)

add_executable(test_pn532
  ${CMAKE_CURRENT_LIST_DIR}/test_pn532_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pn532_issuing.cpp
)
target_link_libraries(test_pn532 PRIVATE numora_reader_pn532 numora_reader_factory numora_pn532emu numora_issuing
  numora_test_support
  GTest::gtest_main)
numora_beside_modules(test_pn532)
gtest_discover_tests(test_pn532 NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
  PROPERTIES ENVIRONMENT "LIBNFC_AUTO_SCAN=false;LIBNFC_INTRUSIVE_SCAN=false;LIBNFC_LOG_LEVEL=0" TIMEOUT 120)
