# The JSON plan readers of src/plans over captured and hand-written plans (tests/data/plans), also
# labelled "explain" as before that folder existed.
tessivo_add_test(tst_planreader SOURCES tst_planreader.cpp plantestsupport.h CORE LABELS explain)

# The readers under libFuzzer, seeded with the plan fixtures (see tests/capture/tests.cmake).
if(TESSIVO_FUZZ)
    tessivo_fuzz_seeds(plans ${CMAKE_CURRENT_LIST_DIR}/../data/plans/*.json)
    tessivo_add_fuzz(fuzz_planreader plans)
    set_tests_properties(fuzz_planreader PROPERTIES LABELS "plans;explain;fuzz")
endif()
