tessivo_add_test(tst_plotter SOURCES tst_plotter.cpp LABELS app)
# The graph draws at the widget's device pixel ratio: its pixel probes run again at 2.
add_test(NAME tst_plotter_dpr2 COMMAND tst_plotter)
set_tests_properties(tst_plotter_dpr2 PROPERTIES
    LABELS "sessionviews;app"
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;QT_SCALE_FACTOR=2")
tessivo_add_test(tst_twinwidget SOURCES tst_twinwidget.cpp LABELS app)
tessivo_add_test(tst_sessionwidget SOURCES tst_sessionwidget.cpp LABELS app)
tessivo_add_test(tst_sessiontabs SOURCES tst_sessiontabs.cpp LABELS app)
tessivo_add_test(tst_sessioncapture SOURCES tst_sessioncapture.cpp LIVE LABELS app TIMEOUT 600)
add_dependencies(tst_sessioncapture pgclient)

# Saved sessions: comparison, comment dialog, archive panel, archive actions of the main window.
tessivo_add_test(tst_comparewidget SOURCES tst_comparewidget.cpp LABELS app)
tessivo_add_test(tst_commentdialog SOURCES tst_commentdialog.cpp LABELS app)
tessivo_add_test(tst_archivewidget SOURCES tst_archivewidget.cpp LABELS app sessions)
tessivo_add_test(tst_mainwindowarchive SOURCES tst_mainwindowarchive.cpp LABELS app sessions)
tessivo_add_test(tst_flowactions SOURCES tst_flowactions.cpp LABELS app)
# Real clients through the proxy, saved and reopened.
tessivo_add_test(tst_archivecapture SOURCES tst_archivecapture.cpp LIVE LABELS app sessions
    TIMEOUT 300)
target_compile_definitions(tst_archivecapture PRIVATE TESSIVO_PG_CLIENT="$<TARGET_FILE:pgclient>")
add_dependencies(tst_archivecapture pgclient)
# Numbers written and read in a German system locale (comma as the decimal separator).
foreach(t tst_archivewidget tst_mainwindowarchive)
    add_test(NAME ${t}_de COMMAND ${t})
    set_tests_properties(${t}_de PROPERTIES
        LABELS "sessionviews;app;sessions"
        TIMEOUT 300
        ENVIRONMENT
            "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;LC_ALL=de_DE.UTF-8")
endforeach()
