# The worker-thread owner and the shut-down registry under real threads.
tessivo_add_test(tst_workerthread SOURCES tst_workerthread.cpp TIMEOUT 60)
tessivo_add_test(tst_workerthreads SOURCES tst_workerthreads.cpp TIMEOUT 60)
# The low-memory rule on the figures of real machines, the reading of /proc and control groups,
# and the watch that tells each crossing once.
tessivo_add_test(tst_memorywatch SOURCES tst_memorywatch.cpp TIMEOUT 60)
# Calls handed to another thread through its event queue, queued and blocking.
tessivo_add_test(tst_threadhandover SOURCES tst_threadhandover.cpp TIMEOUT 60)
