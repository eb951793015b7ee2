tessivo_add_test(tst_threadsession SOURCES tst_threadsession.cpp CORE TIMEOUT 180)
