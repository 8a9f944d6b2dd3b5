# The reader contract suite: every promise of src/reader/Reader.h against every backend (the
# simulated reader; PC/SC through pcscd, vsmartcard's virtual readers and numora-vcard, once per
# emulated reader (/Pcsc is the generic one, /Pcsc_<id> the others); PN532
# through libnfc and the emulated board), and the issuing scenarios through the issuing tick.
# Needs the PC/SC and PN532 test beds (tests/pcsc.cmake, tests/pn532.cmake).
add_executable(test_reader_contract
  ${CMAKE_CURRENT_LIST_DIR}/test_reader_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contract/ReaderBeds.cpp
)
target_include_directories(test_reader_contract PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(test_reader_contract PRIVATE numora_pcsc_testbed numora_pn532emu numora_reader_pcsc
  numora_reader_pn532 numora_test_support GTest::gtest)
# Through pcscd: one test at a time (one pcscd per machine, one card on the virtual reader).
gtest_discover_tests(test_reader_contract NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST TEST_FILTER "*/Pcsc*:ReaderContractProfiles.*"
  PROPERTIES RESOURCE_LOCK pcscd TIMEOUT 120)
gtest_discover_tests(test_reader_contract NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST TEST_FILTER "-*/Pcsc*:ReaderContractProfiles.*"
  PROPERTIES ENVIRONMENT "LIBNFC_AUTO_SCAN=false;LIBNFC_INTRUSIVE_SCAN=false;LIBNFC_LOG_LEVEL=0" TIMEOUT 120)
