# Samples the test PostgreSQL server directly; scratch databases keep its changes to itself.
tessivo_add_test(tst_pgmonitor SOURCES tst_pgmonitor.cpp CORE LIVE TIMEOUT 120)
# The monitor's counter maths without a server; sampling against both test servers.
tessivo_add_test(tst_databasemonitor SOURCES tst_databasemonitor.cpp CORE LIVE TIMEOUT 120)
tessivo_add_test(tst_sessionarchive SOURCES tst_sessionarchive.cpp CORE)
# The archive as the main window opens it at start-up.
tessivo_add_test(tst_archivestartup SOURCES tst_archivestartup.cpp)
# The worker that writes and reads the archive off the GUI thread.
tessivo_add_test(tst_archiveworker SOURCES tst_archiveworker.cpp CORE)
# The texts a session keeps once, the beginnings of them that cells show, and the packed times.
tessivo_add_test(tst_capturedtext SOURCES tst_capturedtext.cpp CORE)
# A session's statements in their blocks.
tessivo_add_test(tst_querylist SOURCES tst_querylist.cpp CORE)
