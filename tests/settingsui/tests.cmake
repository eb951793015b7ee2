# The dialogs of src/settingsui, also labelled "settings" as they were before that folder existed.
# Connection tests against silent and live servers: each ends within the drivers' 5 s time-outs,
# the CTest limit keeps a wrong path from hanging the suite.
tessivo_add_test(tst_profilesdialog SOURCES tst_profilesdialog.cpp LIVE LABELS settings TIMEOUT 180)
tessivo_add_test(tst_interpassdialog SOURCES tst_interpassdialog.cpp LABELS settings TIMEOUT 60)
tessivo_add_test(tst_settingsdialog SOURCES tst_settingsdialog.cpp LABELS settings TIMEOUT 60)
