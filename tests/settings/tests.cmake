tessivo_add_test(tst_settings SOURCES tst_settings.cpp)
tessivo_add_test(tst_languageengine SOURCES tst_languageengine.cpp)
tessivo_add_test(tst_databaseconnection SOURCES tst_databaseconnection.cpp LIVE TIMEOUT 120)
# Connection tests against silent and live servers: each ends within the drivers' 5 s time-outs,
# the CTest limit keeps a wrong path from hanging the suite.
tessivo_add_test(tst_profilesdialog SOURCES tst_profilesdialog.cpp LIVE TIMEOUT 180)
tessivo_add_test(tst_interpassdialog SOURCES tst_interpassdialog.cpp TIMEOUT 60)
tessivo_add_test(tst_settingsdialog SOURCES tst_settingsdialog.cpp TIMEOUT 60)
