# The session registry (src/registry) with its TOP tables, also labelled "sessions" as before that
# folder existed.
tessivo_add_test(tst_mngrsessions SOURCES tst_mngrsessions.cpp LABELS sessions)
tessivo_add_test(tst_toptables SOURCES tst_toptables.cpp LABELS sessions)
tessivo_add_test(tst_memoryreleaser SOURCES tst_memoryreleaser.cpp LABELS sessions)
