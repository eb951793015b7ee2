tessivo_add_test(tst_codeeditor SOURCES tst_codeeditor.cpp LABELS look)
tessivo_add_test(tst_sqlresultmodel SOURCES tst_sqlresultmodel.cpp resultfixtures.h LABELS results TIMEOUT 300)
tessivo_add_test(tst_responsewidget SOURCES tst_responsewidget.cpp resultfixtures.h LIVE
    LABELS results TIMEOUT 300)
# The editor tab and its profile views.
tessivo_add_test(tst_sqlwidget SOURCES tst_sqlwidget.cpp LIVE)
