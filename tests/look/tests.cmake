tessivo_add_test(tst_styleengine SOURCES tst_styleengine.cpp)
tessivo_add_test(tst_appicons SOURCES tst_appicons.cpp)
