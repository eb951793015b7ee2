# The index analyser's core (src/indexrules), also labelled "indexes" as before that folder
# existed: the statement parser, the overlap and unused-index rules, the suggestions and the
# analysis worker against the test servers.
tessivo_add_test(tst_queryparser SOURCES tst_queryparser.cpp indexfixture.h CORE LIVE
    LABELS indexes TIMEOUT 120)
tessivo_add_test(tst_indexrules SOURCES tst_indexrules.cpp indexmaps.h CORE LABELS indexes
    TIMEOUT 60)
tessivo_add_test(tst_indexanalysisworker SOURCES tst_indexanalysisworker.cpp indexfixture.h CORE
    LIVE LABELS indexes TIMEOUT 180)
tessivo_add_test(tst_indexsuggestions SOURCES tst_indexsuggestions.cpp indexmaps.h CORE
    LABELS indexes TIMEOUT 60)
