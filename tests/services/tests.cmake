tessivo_add_test(tst_workerthreads SOURCES tst_workerthreads.cpp TIMEOUT 60)
