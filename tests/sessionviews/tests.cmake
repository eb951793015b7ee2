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
