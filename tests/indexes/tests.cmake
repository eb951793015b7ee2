tessivo_add_test(tst_queryparser SOURCES tst_queryparser.cpp indexfixture.h CORE LIVE TIMEOUT 120)
