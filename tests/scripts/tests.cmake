# The scripts of scripts/ and bench/ that the tests and the benchmarks rely on.
tessivo_add_test(tst_testservers SOURCES tst_testservers.cpp CORE TIMEOUT 600)

# ./bench/run lists the benchmarks and runs only those: bench/lib.sh, the helper they source, is
# neither listed nor run.
add_test(NAME bench_run_lists_only_benchmarks
    COMMAND bash -c "\"$0\" | grep -qx flow && ! \"$0\" | grep -qx lib" ${CMAKE_SOURCE_DIR}/bench/run)
add_test(NAME bench_run_runs_no_helper COMMAND ${CMAKE_SOURCE_DIR}/bench/run lib)
set_tests_properties(bench_run_runs_no_helper PROPERTIES
    PASS_REGULAR_EXPRESSION "no benchmark named lib")
set_tests_properties(bench_run_lists_only_benchmarks bench_run_runs_no_helper PROPERTIES
    LABELS scripts)
