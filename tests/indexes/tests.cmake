tessivo_add_test(tst_queryparser SOURCES tst_queryparser.cpp indexfixture.h CORE LIVE TIMEOUT 120)
tessivo_add_test(tst_indexrules SOURCES tst_indexrules.cpp indexmaps.h CORE TIMEOUT 60)
tessivo_add_test(tst_indexanalysisworker SOURCES tst_indexanalysisworker.cpp indexfixture.h CORE LIVE TIMEOUT 180)
tessivo_add_test(tst_indexsuggestions SOURCES tst_indexsuggestions.cpp indexmaps.h CORE TIMEOUT 60)
