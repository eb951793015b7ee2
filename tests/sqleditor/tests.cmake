tessivo_add_test(tst_codeeditor SOURCES tst_codeeditor.cpp LABELS look)
# Statement splitters, editor worker, editor tab and profile views.
tessivo_add_test(tst_statementsplitters SOURCES tst_statementsplitters.cpp CORE)
tessivo_add_test(tst_sqltabworker SOURCES tst_sqltabworker.cpp CORE LIVE)
tessivo_add_test(tst_sqlwidget SOURCES tst_sqlwidget.cpp LIVE)
