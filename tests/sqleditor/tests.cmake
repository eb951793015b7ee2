tessivo_add_test(tst_codeeditor SOURCES tst_codeeditor.cpp LABELS look)
