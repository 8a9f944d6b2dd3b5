# The PC/SC backend: the virtual card program (numora-vcard) that plays MIFARE Classic cards
# behind vsmartcard's virtual reader, and the tests through a real pcscd.
find_package(Threads REQUIRED)

add_library(numora_vcard_slot STATIC ${CMAKE_CURRENT_LIST_DIR}/vcard/ContactlessSlot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vcard/EmulatedReaders.cpp)
target_include_directories(numora_vcard_slot PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(numora_vcard_slot PUBLIC numora_reader)

add_executable(numora-vcard ${CMAKE_CURRENT_LIST_DIR}/vcard/VirtualCardMain.cpp)
target_link_libraries(numora-vcard PRIVATE numora_vcard_slot Threads::Threads)

# The slot's command decoding, without pcscd.
add_executable(test_pcsc_slot ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_slot.cpp)
target_link_libraries(test_pcsc_slot PRIVATE numora_vcard_slot numora_test_support GTest::gtest_main)
gtest_discover_tests(test_pcsc_slot NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)

# The test bed (tests/support/PcscTestBed.h): pcscd with the virtual reader, and numora-vcard driven over a pipe.
add_library(numora_pcsc_testbed STATIC ${CMAKE_CURRENT_LIST_DIR}/support/PcscTestBed.cpp)
target_include_directories(numora_pcsc_testbed PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(numora_pcsc_testbed PRIVATE NUMORA_VCARD_PATH="$<TARGET_FILE:numora-vcard>")
target_link_libraries(numora_pcsc_testbed PUBLIC numora_vcard_slot numora_reader_pcsc numora_test_process PkgConfig::PCSCLITE)
add_dependencies(numora_pcsc_testbed numora-vcard)

# Through pcscd: one test at a time (one pcscd per machine, one card on the virtual reader).
add_executable(test_pcsc
  ${CMAKE_CURRENT_LIST_DIR}/pcsc/PcscTestMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_issuing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_rekey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_check_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_wipe.cpp
)
target_link_libraries(test_pcsc PRIVATE numora_pcsc_testbed numora_reader_pcsc numora_reader_factory numora_test_support
  numora_check_reader_program)
gtest_discover_tests(test_pcsc NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
  PROPERTIES RESOURCE_LOCK pcscd TIMEOUT 120)

# Demo: the issuing tick through pcscd with virtual cards (scripts/run-demo-pcsc.sh).
add_executable(numora-demo-pcsc ${CMAKE_CURRENT_LIST_DIR}/pcsc/PcscDemo.cpp)
target_link_libraries(numora-demo-pcsc PRIVATE numora_issuing numora_reader_pcsc numora_pcsc_testbed)
target_compile_definitions(numora-demo-pcsc PRIVATE NUMORA_DEMO_CARDSYSTEM="${PROJECT_SOURCE_DIR}/demo/cardsystem-demo.ini")

# The window through pcscd, with a card that answers late.
if(NUMORA_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(test_pcsc_window ${CMAKE_CURRENT_LIST_DIR}/pcsc/PcscWindowTestMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_window.cpp)
  target_link_libraries(test_pcsc_window PRIVATE numora_window numora_pcsc_testbed numora_reader_pcsc
    numora_test_support Qt6::Test)
  numora_beside_modules(test_pcsc_window)
  gtest_discover_tests(test_pcsc_window NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
    PROPERTIES RESOURCE_LOCK pcscd TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
