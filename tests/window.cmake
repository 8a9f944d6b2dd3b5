# Batch start and stop, start-up, the window, the demo reader window, the single-instance guard.

# Without the window: batch control, card inspection, reader factory.
add_executable(test_batch_control
  ${CMAKE_CURRENT_LIST_DIR}/test_batch_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_card_inspection.cpp
)
target_link_libraries(test_batch_control PRIVATE numora_test_support numora_reader_factory GTest::gtest_main)
gtest_discover_tests(test_batch_control NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)

if(NUMORA_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  # The name has capitals on purpose: the error box's caption is made from it.
  add_executable(NumoraWindowTests
    ${CMAKE_CURRENT_LIST_DIR}/window_test_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_record_tab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_office_window.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_window_english.cpp
  )
  target_link_libraries(NumoraWindowTests PRIVATE numora_window numora_test_support numora_pg_testcluster Qt6::Test)
  # The record tab's export is compared with the administrator's program.
  target_compile_definitions(NumoraWindowTests PRIVATE NUMORA_JOURNAL_EXE="$<TARGET_FILE:numora-journal>"
    NUMORA_DEMO_CARDSYSTEM="${PROJECT_SOURCE_DIR}/demo/cardsystem-demo.ini")
  add_dependencies(NumoraWindowTests numora-journal)
  # A station on a shared server loads the shared journal's module from beside the program.
  numora_beside_modules(NumoraWindowTests)
  gtest_discover_tests(NumoraWindowTests NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()

if(NUMORA_BUILD_GUI)
  # Starts real copies of the program on a private X server, and without X (offscreen).
  add_executable(test_single_instance ${CMAKE_CURRENT_LIST_DIR}/test_single_instance.cpp)
  target_link_libraries(test_single_instance PRIVATE numora_window numora_test_support GTest::gtest_main)
  target_compile_definitions(test_single_instance PRIVATE NUMORA_EXE="$<TARGET_FILE:numora>"
    NUMORA_VERSION="${PROJECT_VERSION}")
  add_dependencies(test_single_instance numora)
  gtest_discover_tests(test_single_instance NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)
endif()

if(NUMORA_BUILD_GUI)
  # The window program loads libpq, libnfc, SQLite and libcrypto only through its modules, never at
  # start-up.
  add_test(NAME WindowProgram.NeedsNeitherLibpqNorLibnfcNorSqlite
    COMMAND sh -c "ldd \"$1\" && ! ldd \"$1\" | grep -E 'libpq|libnfc|libusb|libsqlite3|libcrypto|libssl'" sh $<TARGET_FILE:numora>)
endif()

if(NUMORA_BUILD_GUI)
  # The translation files against the texts marked in src/ (with Qt's lupdate), and the programs
  # without Qt in English.
  find_package(Qt6 REQUIRED COMPONENTS LinguistTools)
  add_executable(test_translation ${CMAKE_CURRENT_LIST_DIR}/test_translation.cpp)
  target_link_libraries(test_translation PRIVATE numora_translation numora_journal_program numora_check_reader_program
    numora_test_support
    GTest::gtest_main)
  list(JOIN NUMORA_LUPDATE_OPTIONS " " numora_lupdate_options)
  target_compile_definitions(test_translation PRIVATE NUMORA_LUPDATE="$<TARGET_FILE:Qt6::lupdate>"
    NUMORA_LUPDATE_OPTIONS="${numora_lupdate_options}" NUMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NUMORA_JOURNAL_EXE="$<TARGET_FILE:numora-journal>")
  add_dependencies(test_translation numora-journal)
  gtest_discover_tests(test_translation NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)
endif()
