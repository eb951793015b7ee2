# The core of the SQL editor (src/sqlrun), also labelled "sqleditor" as before that folder existed:
# the result row store and its spill files, sort keys, statement splitters, the editor worker and
# the read-only check.
tessivo_add_test(tst_sqlresultstore SOURCES tst_sqlresultstore.cpp filesizelimit.h CORE
    LABELS sqleditor results)
tessivo_add_test(tst_spillfolderlock SOURCES tst_spillfolderlock.cpp CORE LABELS sqleditor results)
tessivo_add_test(tst_sqlresultdata SOURCES tst_sqlresultdata.cpp filesizelimit.h CORE LIVE
    LABELS sqleditor results TIMEOUT 300)
tessivo_add_test(tst_sqlsortkeys SOURCES tst_sqlsortkeys.cpp CORE LABELS sqleditor results)
tessivo_add_test(tst_statementsplitters SOURCES tst_statementsplitters.cpp CORE LABELS sqleditor)
tessivo_add_test(tst_sqltabworker SOURCES tst_sqltabworker.cpp CORE LIVE LABELS sqleditor)
tessivo_add_test(tst_readonlystatement SOURCES tst_readonlystatement.cpp CORE LABELS sqleditor)
tessivo_add_test(tst_profilestages SOURCES tst_profilestages.cpp CORE LABELS sqleditor)
tessivo_add_test(tst_exportwriter SOURCES tst_exportwriter.cpp filesizelimit.h CORE
    LABELS sqleditor results)

# The statement readers under libFuzzer (see tests/capture/tests.cmake), seeded with the texts in
# tests/data/sql: splitters, read-only check and EXPLAIN guard held to one reading.
if(TESSIVO_FUZZ)
    tessivo_fuzz_seeds(sql ${CMAKE_CURRENT_LIST_DIR}/../data/sql/*.sql)
    tessivo_add_fuzz(fuzz_statementreaders sql)
    set_tests_properties(fuzz_statementreaders PROPERTIES LABELS "sqlrun;sqleditor;fuzz")
endif()
