# The card layout and the MIFARE Classic card model, the simulated and the forwarding reader, the
# PC/SC commands and reader profiles.
add_executable(numora_reader_tests
  ${CMAKE_CURRENT_LIST_DIR}/test_card_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_mifare_classic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_simulated_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_forwarding_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_pcsc_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_reader_profiles.cpp
)
target_link_libraries(numora_reader_tests PRIVATE numora_reader numora_test_support GTest::gtest_main)
gtest_discover_tests(numora_reader_tests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES LABELS core)
# Every source folder includes only the layers below it, and only the window includes Qt.
add_test(NAME SourceFoldersIncludeOnlyLayersBelow
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
          "-DLAYERS=base|reader|cards|config|journal|journal/postgresql|issuing|window|app" -DQT_LAYER=window
          -P ${CMAKE_CURRENT_LIST_DIR}/support/IncludeLayers.cmake)
# Every source folder has its README.md, and each file's namespaces are its folder's.
add_test(NAME SourceFoldersAreTheirNamespacesWithReadme
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
          "-DNAMESPACES=base=numora::base|reader=numora::reader|cards=numora::cards|config=numora::config|journal=numora::journal|journal/postgresql=numora::journal::pg|issuing=numora::issuing|window=numora::window|app=numora::app"
          -DFOREIGN=SQLite -P ${CMAKE_CURRENT_LIST_DIR}/support/LayerNamespaces.cmake)
add_test(NAME LayerNamespacesCheckFindsWhatItShould
  COMMAND ${CMAKE_COMMAND} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/layer-namespaces-cases
          -DCHECK=${CMAKE_CURRENT_LIST_DIR}/support/LayerNamespaces.cmake
          -P ${CMAKE_CURRENT_LIST_DIR}/support/LayerNamespacesCases.cmake)
