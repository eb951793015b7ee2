tessivo_add_test(tst_codeeditor SOURCES tst_codeeditor.cpp LABELS look)
tessivo_add_test(tst_sqlresultstore SOURCES tst_sqlresultstore.cpp CORE LABELS results)
tessivo_add_test(tst_sqlresultdata SOURCES tst_sqlresultdata.cpp CORE LIVE LABELS results TIMEOUT 300)
# Statement splitters, editor worker, editor tab and profile views.
tessivo_add_test(tst_statementsplitters SOURCES tst_statementsplitters.cpp CORE)
tessivo_add_test(tst_sqltabworker SOURCES tst_sqltabworker.cpp CORE LIVE)
