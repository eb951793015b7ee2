# The proxy controller (src/proxy), also labelled "capture" as before that folder existed.
tessivo_add_test(tst_proxyserver SOURCES tst_proxyserver.cpp LIVE LABELS capture)

# Monitor snapshots applied from fixtures (tests/data/monitor); start/stop and shut-down of the
# monitor thread against the test MariaDB.
tessivo_add_test(tst_monitorsnapshot SOURCES tst_monitorsnapshot.cpp LIVE LABELS capture sessions
    TIMEOUT 120)
