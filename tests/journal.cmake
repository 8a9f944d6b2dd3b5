# The administrator's program numora-journal: the journal queries behind it, its text and CSV
# output, and the program run as a process (exit status, messages, reading while a batch writes,
# reading from a folder it cannot write).
find_package(SQLiteCpp REQUIRED)
add_executable(test_journal
  ${CMAKE_CURRENT_LIST_DIR}/test_journal_report.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_journal_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_journal_program.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_card_life.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_office_role.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_roster_csv.cpp
)
target_link_libraries(test_journal PRIVATE numora_journal_program numora_test_support SQLiteCpp GTest::gtest_main)
target_compile_definitions(test_journal PRIVATE NUMORA_JOURNAL_EXE="$<TARGET_FILE:numora-journal>"
  NUMORA_PROJECT_VERSION="${PROJECT_VERSION}")
add_dependencies(test_journal numora-journal)
gtest_discover_tests(test_journal NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES LABELS core)

# The journal contract (journal/JournalRules.h): one table of cases against the SQLite journal and
# against a PostgreSQL cluster of the test's own (support/PgTestCluster.h), and the server's
# concurrent allocations. All of it is in-process code, so the sanitizer run takes it too.
add_executable(test_journal_contract ${CMAKE_CURRENT_LIST_DIR}/test_journal_contract.cpp)
target_link_libraries(test_journal_contract PRIVATE numora_journal_program numora_pg_testcluster numora_test_support
  SQLiteCpp GTest::gtest_main)
gtest_discover_tests(test_journal_contract NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 LABELS core)

# The SQLite journal through its module, as the window program reaches it.
add_executable(test_sqlite_module ${CMAKE_CURRENT_LIST_DIR}/test_sqlite_module.cpp)
set_target_properties(test_sqlite_module PROPERTIES NUMORA_BY_MODULES ON)
target_link_libraries(test_sqlite_module PRIVATE numora_sqlite_by_module numora_test_process GTest::gtest_main
  ${CMAKE_DL_LIBS})
numora_beside_modules(test_sqlite_module)
gtest_discover_tests(test_sqlite_module NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)

# The AES key diversification through its module, as the window program reaches it; and a
# station without the module.
add_executable(test_aes_module ${CMAKE_CURRENT_LIST_DIR}/test_aes_module.cpp)
set_target_properties(test_aes_module PROPERTIES NUMORA_BY_MODULES ON)
target_link_libraries(test_aes_module PRIVATE numora_aes_by_module numora_sqlite_by_module numora_issuing numora_test_process GTest::gtest_main ${CMAKE_DL_LIBS})
numora_beside_modules(test_aes_module)
gtest_discover_tests(test_aes_module NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST)
add_executable(test_aes_module_missing ${CMAKE_CURRENT_LIST_DIR}/test_aes_module.cpp)
set_target_properties(test_aes_module_missing PROPERTIES NUMORA_BY_MODULES ON)
target_compile_definitions(test_aes_module_missing PRIVATE NUMORA_WITHOUT_MODULES)
target_link_libraries(test_aes_module_missing PRIVATE numora_aes_by_module numora_sqlite_by_module numora_issuing numora_test_process GTest::gtest_main
  ${CMAKE_DL_LIBS})
gtest_discover_tests(test_aes_module_missing NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST TEST_SUFFIX .WithoutModule)
