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
