tessivo_add_test(tst_tabwidget SOURCES tst_tabwidget.cpp)
tessivo_add_test(tst_graphstatistics SOURCES tst_graphstatistics.cpp)
tessivo_add_test(tst_plottermoved SOURCES tst_plottermoved.cpp)

# The graphs draw at the widget's device pixel ratio: run their pixel probes again at 2.
foreach(t tst_graphstatistics tst_plottermoved)
    add_test(NAME ${t}_dpr2 COMMAND ${t})
    set_tests_properties(${t}_dpr2 PROPERTIES
        LABELS app
        TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;QT_SCALE_FACTOR=2")
endforeach()
tessivo_add_test(tst_singleapplication SOURCES tst_singleapplication.cpp)
# It starts the program itself.
add_dependencies(tst_singleapplication tessivo)
set_tests_properties(tst_singleapplication PROPERTIES RESOURCE_LOCK tessivo_program)
tessivo_add_test(tst_profilerstartwidget SOURCES tst_profilerstartwidget.cpp)
tessivo_add_test(tst_databasemonitorpage SOURCES tst_databasemonitorpage.cpp)
tessivo_add_test(tst_mainwindow SOURCES tst_mainwindow.cpp)
tessivo_add_test(tst_totalsgrowth SOURCES tst_totalsgrowth.cpp)
tessivo_add_test(tst_sidebar SOURCES tst_sidebar.cpp)
tessivo_add_test(tst_main SOURCES tst_main.cpp TIMEOUT 180)
add_dependencies(tst_main tessivo)
set_tests_properties(tst_main PROPERTIES RESOURCE_LOCK tessivo_program)
tessivo_add_test(tst_mainwindowtext SOURCES tst_mainwindowtext.cpp LABELS look)
tessivo_add_test(tst_mainwindowflow SOURCES tst_mainwindowflow.cpp)
tessivo_add_test(tst_flowpage SOURCES tst_flowpage.cpp)
tessivo_add_test(tst_mainwindowsessions SOURCES tst_mainwindowsessions.cpp)
tessivo_add_test(tst_sessionlistmodel SOURCES tst_sessionlistmodel.cpp)
tessivo_add_test(tst_sessionlistpage SOURCES tst_sessionlistpage.cpp)
tessivo_add_test(tst_archivecontroller SOURCES tst_archivecontroller.cpp LABELS sessions)
tessivo_add_test(tst_flowcapture SOURCES tst_flowcapture.cpp LIVE TIMEOUT 600)
tessivo_add_test(tst_aboutdialog SOURCES tst_aboutdialog.cpp)
tessivo_add_test(tst_versioncheck SOURCES tst_versioncheck.cpp)
tessivo_add_test(tst_mainwindowlanguage SOURCES tst_mainwindowlanguage.cpp)
# Captured statements opened in an editor from the flow, session tabs and TOP tables.
tessivo_add_test(tst_mainwindowsql SOURCES tst_mainwindowsql.cpp LIVE)
tessivo_add_test(tst_shutdownsignals SOURCES tst_shutdownsignals.cpp)
