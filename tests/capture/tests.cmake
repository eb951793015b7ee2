tessivo_add_test(tst_threadsession SOURCES tst_threadsession.cpp CORE TIMEOUT 180)
tessivo_add_test(tst_pgobserver SOURCES tst_pgobserver.cpp CORE)
tessivo_add_test(tst_relaypump SOURCES tst_relaypump.cpp CORE TIMEOUT 120)

# A small libpq client for what psql and pgbench do not send (pipeline mode, PQcancel).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
add_executable(pgclient ${CMAKE_CURRENT_LIST_DIR}/pgclient.c)
target_link_libraries(pgclient PRIVATE PkgConfig::LIBPQ)

tessivo_add_test(tst_mysqlresponse SOURCES tst_mysqlresponse.cpp CORE)
tessivo_add_test(tst_mysqlpreparedstatements SOURCES tst_mysqlpreparedstatements.cpp CORE)
tessivo_add_test(tst_session SOURCES tst_session.cpp CORE)
tessivo_add_test(tst_threadhandler SOURCES tst_threadhandler.cpp CORE)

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

# The parsers under libFuzzer (clang with -DTESSIVO_FUZZ=ON; scripts/fuzz builds and runs them).
# Each target is also a test labelled "fuzz" that runs it through fuzzrun.sh for
# $TESSIVO_FUZZ_SECONDS (20 unless set) from the recorded streams of its protocol, keeping what it
# finds in build/.../fuzz/corpus; a crash, a leak, a slow input or an allocation of more than
# 64 MiB fails it (a slow input only when it is slow alone too, in scripts/test's short run).
if(TESSIVO_FUZZ)
    set(TESSIVO_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
    set(TESSIVO_FUZZ_RUN ${CMAKE_CURRENT_LIST_DIR}/fuzzrun.sh)
    # tessivo_fuzz_seeds(NAME patterns...): the files matching the patterns become the seed
    # folder NAME, afresh at each configure.
    function(tessivo_fuzz_seeds name)
        file(GLOB seeds ${ARGN})
        file(REMOVE_RECURSE ${TESSIVO_FUZZ_DIR}/seeds/${name})
        file(COPY ${seeds} DESTINATION ${TESSIVO_FUZZ_DIR}/seeds/${name})
    endfunction()
    foreach(protocol mysql pg)
        tessivo_fuzz_seeds(${protocol} ${CMAKE_CURRENT_LIST_DIR}/../data/${protocol}/*.bin
            ${CMAKE_CURRENT_LIST_DIR}/../data/${protocol}/*.pgs)
    endforeach()
    file(MAKE_DIRECTORY ${TESSIVO_FUZZ_DIR}/artifacts)
    function(tessivo_add_fuzz_target name)
        add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
        target_link_libraries(${name} PRIVATE tessivo_core)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    endfunction()
    function(tessivo_add_fuzz name seeds)
        tessivo_add_fuzz_target(${name})
        file(MAKE_DIRECTORY ${TESSIVO_FUZZ_DIR}/corpus/${name})
        add_test(NAME ${name} COMMAND bash ${TESSIVO_FUZZ_RUN} $<TARGET_FILE:${name}>
            ${TESSIVO_FUZZ_DIR}/artifacts/${name}- ${TESSIVO_FUZZ_DIR}/corpus/${name}
            ${TESSIVO_FUZZ_DIR}/seeds/${seeds})
        set_tests_properties(${name} PROPERTIES LABELS "capture;fuzz"
            ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
    endfunction()
    # How fuzzrun.sh judges slow inputs and crashes, on a target made slow or crashing on purpose.
    tessivo_add_fuzz_target(fuzz_slowinput)
    add_test(NAME fuzz_slowinput COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fuzzrules.sh
        ${TESSIVO_FUZZ_RUN} $<TARGET_FILE:fuzz_slowinput> ${TESSIVO_FUZZ_DIR}/rules)
    set_tests_properties(fuzz_slowinput PROPERTIES LABELS "capture;fuzz"
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
    tessivo_add_fuzz(fuzz_pgobserver pg)
    tessivo_add_fuzz(fuzz_threadhandler mysql)
    tessivo_add_fuzz(fuzz_mysqlresponse mysql)
    tessivo_add_fuzz(fuzz_mysqlpreparedstatements mysql)
endif()

tessivo_add_test(tst_captureharness SOURCES tst_captureharness.cpp CORE LIVE)
target_compile_definitions(tst_captureharness PRIVATE
    TESSIVO_CAPTURE_HARNESS="$<TARGET_FILE:capture-harness>")
add_dependencies(tst_captureharness capture-harness)

# The network thread's epoll dispatcher on a thread of its own: notifiers on socket pairs, timers,
# posted events, wake-ups and quitting.
tessivo_add_test(tst_epolleventdispatcher SOURCES tst_epolleventdispatcher.cpp CORE TIMEOUT 120)
