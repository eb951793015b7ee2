# The JSON plan readers of src/plans over captured and hand-written plans (tests/data/plans), also
# labelled "explain" as before that folder existed.
tessivo_add_test(tst_planreader SOURCES tst_planreader.cpp plantestsupport.h CORE LABELS explain)

# The readers under libFuzzer, seeded with the plan fixtures (see tests/capture/tests.cmake).
if(TESSIVO_FUZZ)
    file(GLOB plan_seeds ${CMAKE_CURRENT_LIST_DIR}/../data/plans/*.json)
    file(REMOVE_RECURSE ${TESSIVO_FUZZ_DIR}/seeds/plans)
    file(COPY ${plan_seeds} DESTINATION ${TESSIVO_FUZZ_DIR}/seeds/plans)
    tessivo_add_fuzz(fuzz_planreader plans)
    set_tests_properties(fuzz_planreader PROPERTIES LABELS "plans;explain;fuzz")
endif()
