tessivo_add_test(tst_mngrsessions SOURCES tst_mngrsessions.cpp)
# Samples the test PostgreSQL server directly; scratch databases keep its changes to itself.
tessivo_add_test(tst_pgmonitor SOURCES tst_pgmonitor.cpp CORE LIVE TIMEOUT 120)
