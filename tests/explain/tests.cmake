# The JSON plan readers over captured and hand-written plans (tests/data/plans).
tessivo_add_test(tst_planreader SOURCES tst_planreader.cpp plantestsupport.h CORE)

# The readers under libFuzzer, seeded with the plan fixtures (see tests/capture/tests.cmake).
if(TESSIVO_FUZZ)
    file(GLOB plan_seeds ${CMAKE_CURRENT_LIST_DIR}/../data/plans/*.json)
    file(REMOVE_RECURSE ${TESSIVO_FUZZ_DIR}/seeds/plans)
    file(COPY ${plan_seeds} DESTINATION ${TESSIVO_FUZZ_DIR}/seeds/plans)
    tessivo_add_fuzz(fuzz_planreader plans)
    set_tests_properties(fuzz_planreader PROPERTIES LABELS "explain;fuzz")
endif()
tessivo_add_test(tst_planproperties SOURCES tst_planproperties.cpp)
tessivo_add_test(tst_explainblockgraph SOURCES tst_explainblockgraph.cpp)
tessivo_add_test(tst_responsevexplainwidget SOURCES tst_responsevexplainwidget.cpp explainfixture.h
    LIVE)
tessivo_add_test(tst_responseexplainwidget SOURCES tst_responseexplainwidget.cpp explainfixture.h
    LIVE)
tessivo_add_test(tst_visualplan SOURCES tst_visualplan.cpp explainfixture.h)
tessivo_add_test(tst_branchplanview SOURCES tst_branchplanview.cpp explainfixture.h)
# Explain from an editor tab on both test servers.
tessivo_add_test(tst_explainpresentation SOURCES tst_explainpresentation.cpp explainfixture.h LIVE
    TIMEOUT 120)
