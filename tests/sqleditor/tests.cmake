tessivo_add_test(tst_codeeditor SOURCES tst_codeeditor.cpp LABELS look)
tessivo_add_test(tst_sqlresultstore SOURCES tst_sqlresultstore.cpp filesizelimit.h CORE LABELS results)
tessivo_add_test(tst_sqlresultdata SOURCES tst_sqlresultdata.cpp filesizelimit.h CORE LIVE LABELS results TIMEOUT 300)
tessivo_add_test(tst_sqlsortkeys SOURCES tst_sqlsortkeys.cpp CORE LABELS results)
tessivo_add_test(tst_sqlresultmodel SOURCES tst_sqlresultmodel.cpp resultfixtures.h LABELS results TIMEOUT 300)
tessivo_add_test(tst_responsewidget SOURCES tst_responsewidget.cpp resultfixtures.h LIVE
    LABELS results TIMEOUT 300)
# Statement splitters, editor worker, editor tab and profile views.
tessivo_add_test(tst_statementsplitters SOURCES tst_statementsplitters.cpp CORE)
tessivo_add_test(tst_sqltabworker SOURCES tst_sqltabworker.cpp CORE LIVE)
tessivo_add_test(tst_sqlwidget SOURCES tst_sqlwidget.cpp LIVE)
tessivo_add_test(tst_readonlystatement SOURCES tst_readonlystatement.cpp CORE)
