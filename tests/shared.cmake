# The shared journal on PostgreSQL (journal/postgresql/PgJournal.h). Each test suite starts a PostgreSQL 15
# cluster of its own in a temporary folder (support/PgTestCluster.h); nothing else needs a server.
add_library(numora_pg_testcluster STATIC ${CMAKE_CURRENT_LIST_DIR}/support/PgTestCluster.cpp)
target_include_directories(numora_pg_testcluster PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(numora_pg_testcluster PUBLIC numora_journal_pg numora_test_process)

# What the station processes of the concurrency and failover tests share (shared/StationCards.h).
add_library(numora_station_cards STATIC ${CMAKE_CURRENT_LIST_DIR}/shared/StationCards.cpp)
target_include_directories(numora_station_cards PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(numora_station_cards PUBLIC numora_issuing)
# A station process for both: the window's batch without the window, started through the batch start.
add_executable(batch_station ${CMAKE_CURRENT_LIST_DIR}/shared/BatchStationProcess.cpp)
target_link_libraries(batch_station PRIVATE numora_journal_pg numora_station_cards numora_test_support)
numora_beside_modules(batch_station)

# Many stations on one range at once, for the fifty-station test and the benchmark.
add_library(numora_many_stations STATIC ${CMAKE_CURRENT_LIST_DIR}/shared/ManyStations.cpp)
target_link_libraries(numora_many_stations PUBLIC numora_pg_testcluster)

add_executable(test_shared
  ${CMAKE_CURRENT_LIST_DIR}/shared/SharedFixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_outbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_logins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_signed_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_round_trip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_many_stations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_lifecycle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_encoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_roster.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_reissue.cpp
)
target_link_libraries(test_shared PRIVATE numora_pg_testcluster numora_many_stations numora_journal_program numora_test_support GTest::gtest_main)
target_compile_definitions(test_shared PRIVATE NUMORA_BATCH_STATION="$<TARGET_FILE:batch_station>")
add_dependencies(test_shared batch_station)
numora_beside_modules(test_shared)
gtest_discover_tests(test_shared NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300 LABELS shared)

# A primary and a standby (support/PgTestCluster.h): failover, and the replication a station requires.
add_executable(test_shared_failover
  ${CMAKE_CURRENT_LIST_DIR}/shared/SharedFixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_shared_failover.cpp
)
target_link_libraries(test_shared_failover PRIVATE numora_pg_testcluster numora_journal_program numora_test_support GTest::gtest_main)
target_compile_definitions(test_shared_failover PRIVATE NUMORA_BATCH_STATION="$<TARGET_FILE:batch_station>")
add_dependencies(test_shared_failover batch_station)
numora_beside_modules(test_shared_failover)
gtest_discover_tests(test_shared_failover NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300 LABELS shared)

# A cluster that Patroni runs (support/PatroniTestBed.h: etcd and three nodes): stations through
# an automatic failover.
add_library(numora_patroni_testbed STATIC ${CMAKE_CURRENT_LIST_DIR}/support/PatroniTestBed.cpp)
target_include_directories(numora_patroni_testbed PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(numora_patroni_testbed PUBLIC numora_journal_pg numora_test_process)
add_executable(test_shared_patroni ${CMAKE_CURRENT_LIST_DIR}/test_shared_patroni.cpp)
target_link_libraries(test_shared_patroni PRIVATE numora_patroni_testbed numora_pg_testcluster numora_journal_program numora_test_support GTest::gtest_main)
target_compile_definitions(test_shared_patroni PRIVATE NUMORA_BATCH_STATION="$<TARGET_FILE:batch_station>")
add_dependencies(test_shared_patroni batch_station)
numora_beside_modules(test_shared_patroni)
gtest_discover_tests(test_shared_patroni NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300 LABELS shared)
