# The worker-thread owner and the shut-down registry under real threads.
tessivo_add_test(tst_workerthread SOURCES tst_workerthread.cpp TIMEOUT 60)
tessivo_add_test(tst_workerthreads SOURCES tst_workerthreads.cpp TIMEOUT 60)
