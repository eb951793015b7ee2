tessivo_add_test(tst_threadsession SOURCES tst_threadsession.cpp CORE TIMEOUT 180)
tessivo_add_test(tst_pgobserver SOURCES tst_pgobserver.cpp CORE)

# A small libpq client for what psql and pgbench do not send (pipeline mode, PQcancel).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
add_executable(pgclient ${CMAKE_CURRENT_LIST_DIR}/pgclient.c)
target_link_libraries(pgclient PRIVATE PkgConfig::LIBPQ)

tessivo_add_test(tst_mysqlresponse SOURCES tst_mysqlresponse.cpp CORE)
tessivo_add_test(tst_mysqlpreparedstatements SOURCES tst_mysqlpreparedstatements.cpp CORE)
tessivo_add_test(tst_session SOURCES tst_session.cpp CORE)
tessivo_add_test(tst_threadhandler SOURCES tst_threadhandler.cpp CORE)
tessivo_add_test(tst_proxyserver SOURCES tst_proxyserver.cpp)

# A small libmariadb client for cursors, long data, change-user and execute-direct.
pkg_check_modules(LIBMARIADB REQUIRED IMPORTED_TARGET libmariadb)
add_executable(mariadbclient ${CMAKE_CURRENT_LIST_DIR}/mariadbclient.c)
target_link_libraries(mariadbclient PRIVATE PkgConfig::LIBMARIADB)
tessivo_add_test(tst_proxycapture SOURCES tst_proxycapture.cpp LIVE TIMEOUT 600)
target_compile_definitions(tst_proxycapture PRIVATE
    TESSIVO_MARIADB_CLIENT="$<TARGET_FILE:mariadbclient>")
add_dependencies(tst_proxycapture mariadbclient)
tessivo_add_test(tst_pgproxy SOURCES tst_pgproxy.cpp LIVE TIMEOUT 300)
add_dependencies(tst_pgproxy pgclient capture-harness)

# The observer under libFuzzer (clang with -DTESSIVO_FUZZ=ON); seeds: tests/data/pg.
if(TESSIVO_FUZZ)
    add_executable(fuzz_pgobserver ${CMAKE_CURRENT_LIST_DIR}/fuzz_pgobserver.cpp)
    target_link_libraries(fuzz_pgobserver PRIVATE tessivo_core)
    target_link_options(fuzz_pgobserver PRIVATE -fsanitize=fuzzer)
endif()

tessivo_add_test(tst_captureharness SOURCES tst_captureharness.cpp CORE LIVE)
target_compile_definitions(tst_captureharness PRIVATE
    TESSIVO_CAPTURE_HARNESS="$<TARGET_FILE:capture-harness>")
add_dependencies(tst_captureharness capture-harness)

# Monitor snapshots applied from fixtures (tests/data/monitor); start/stop and shut-down of the
# monitor thread against the test MariaDB.
tessivo_add_test(tst_monitorsnapshot SOURCES tst_monitorsnapshot.cpp LIVE LABELS sessions
    TIMEOUT 120)
