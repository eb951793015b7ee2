# The JSON plan readers over captured and hand-written plans (tests/data/plans).
tessivo_add_test(tst_planreader SOURCES tst_planreader.cpp plantestsupport.h CORE)
