# The scripts of scripts/ and bench/ that the tests and the benchmarks rely on, and the build's
# compiler cache.
tessivo_add_test(tst_testservers SOURCES tst_testservers.cpp CORE TIMEOUT 600)

# The package installation of the scripts while another installation holds apt's lock.
tessivo_add_test(tst_aptlock SOURCES tst_aptlock.cpp CORE TIMEOUT 300)

# The watcher of every command line that ./scripts/test runs beside the tests.
tessivo_add_test(tst_cmdlinewatch SOURCES tst_cmdlinewatch.cpp CORE TIMEOUT 120)
target_compile_definitions(tst_cmdlinewatch PRIVATE
    TESSIVO_CMDLINE_WATCH="$<TARGET_FILE:cmdline-watch>")
add_dependencies(tst_cmdlinewatch cmdline-watch)

# ./bench/run lists the benchmarks and runs only those: bench/lib.sh, the helper they source, is
# neither listed nor run.
add_test(NAME bench_run_lists_only_benchmarks
    COMMAND bash -c "\"$0\" | grep -qx flow && ! \"$0\" | grep -qx lib" ${CMAKE_SOURCE_DIR}/bench/run)
add_test(NAME bench_run_runs_no_helper COMMAND ${CMAKE_SOURCE_DIR}/bench/run lib)
set_tests_properties(bench_run_runs_no_helper PROPERTIES
    PASS_REGULAR_EXPRESSION "no benchmark named lib")
set_tests_properties(bench_run_lists_only_benchmarks bench_run_runs_no_helper PROPERTIES
    LABELS scripts)

# The compiler cache serves a second clone every compile that the first one made, precompiled
# header included (see ccacheclone.cmake).
add_test(NAME ccache_second_clone_hits
    COMMAND ${CMAKE_COMMAND} -DTESSIVO_ROOT=${CMAKE_SOURCE_DIR}
        -DWORK=${CMAKE_CURRENT_BINARY_DIR}/ccacheclone -P ${CMAKE_CURRENT_LIST_DIR}/ccacheclone.cmake)
set_tests_properties(ccache_second_clone_hits PROPERTIES LABELS scripts TIMEOUT 600)

# ./scripts/test names what the tests skipped, with Qt Test's reason, from ctest's log of the run.
add_test(NAME skipped_tests_named
    COMMAND bash -c "diff <(\"$0\" \"$1\") \"$2\"" ${CMAKE_SOURCE_DIR}/scripts/skipped-tests
        ${CMAKE_SOURCE_DIR}/tests/data/ctest/LastTest.log
        ${CMAKE_SOURCE_DIR}/tests/data/ctest/skipped.txt)
set_tests_properties(skipped_tests_named PROPERTIES LABELS scripts)

# The sources where the optimiser alone found faults (a possibly null guarded pointer read again
# after its check, a hash entry read without looking whether it is there), compiled as Release
# compiles them with -Wnull-dereference on (see optimisedwarnings.cmake). scripts/release-check
# builds everything as Release does.
add_test(NAME release_build_warns_nothing
    COMMAND ${CMAKE_COMMAND} -DCOMPILE_COMMANDS=${CMAKE_BINARY_DIR}/compile_commands.json
        "-DSOURCES=src/capture/session.cpp;src/sessions/sessiondata.cpp;src/capture/threadhandlercommands.cpp;tests/capture/tst_relaypump.cpp"
        -P ${CMAKE_CURRENT_LIST_DIR}/optimisedwarnings.cmake)
set_tests_properties(release_build_warns_nothing PROPERTIES LABELS scripts TIMEOUT 600)

# The relay benchmarks' own servers and relays (bench/relay/lib.sh).
tessivo_add_test(tst_relayservers SOURCES tst_relayservers.cpp CORE TIMEOUT 600)
