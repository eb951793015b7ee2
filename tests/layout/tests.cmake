# The layering of src/ (see checklayout.cmake), checked on the tree itself and, so that the check
# is known to catch what it should, on small trees written here with one offence each.
set(TESSIVO_QT_HEADERS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_HEADERS}")
set(TESSIVO_LAYOUT_CHECK "${CMAKE_CURRENT_LIST_DIR}/checklayout.cmake")

add_test(NAME layout
    COMMAND ${CMAKE_COMMAND} -DTESSIVO_ROOT=${CMAKE_SOURCE_DIR}
        -DQT_INCLUDE_ROOT=${TESSIVO_QT_HEADERS} -P ${TESSIVO_LAYOUT_CHECK})
set_tests_properties(layout PROPERTIES LABELS layout)

# A tree with the core folder capture/ and the app folders look/ and app/, a clean file in each, a
# header of app/ that includes the main window, a tests.cmake for each folder, and `text` written
# to src/`path`; the check's output must match `expected`.
function(tessivo_layout_case name path text expected)
    set(root "${CMAKE_CURRENT_BINARY_DIR}/layoutcases/${name}")
    file(REMOVE_RECURSE "${root}")
    file(WRITE "${root}/src/folders.cmake"
        "set(TESSIVO_CORE_FOLDERS capture)\nset(TESSIVO_APP_FOLDERS look app)\n")
    file(WRITE "${root}/src/capture/CMakeLists.txt" "target_sources(tessivo_core PRIVATE a.cpp)\n")
    file(WRITE "${root}/src/capture/a.cpp"
        "#include \"capture/b.h\"\n#include <QString>\n#include <QtNetwork/QTcpSocket>\n")
    file(WRITE "${root}/src/look/CMakeLists.txt" "target_sources(tessivo_app PRIVATE a.cpp)\n")
    file(WRITE "${root}/src/look/a.cpp" "#include \"capture/a.h\"\n#include <QWidget>\n")
    file(WRITE "${root}/src/app/CMakeLists.txt" "target_sources(tessivo_app PRIVATE a.cpp)\n")
    file(WRITE "${root}/src/app/a.cpp" "#include \"app/mainwindow.h\"\n")
    file(WRITE "${root}/src/app/b.h" "#include \"app/mainwindow.h\"\n")
    foreach(folder capture look app)
        file(WRITE "${root}/tests/${folder}/tests.cmake" "tessivo_add_test(tst_${folder})\n")
    endforeach()
    file(WRITE "${root}/src/main.cpp" "#include \"app/mainwindow.h\"\n")
    if(path)
        file(WRITE "${root}/src/${path}" "${text}")
    endif()
    add_test(NAME layout_${name}
        COMMAND ${CMAKE_COMMAND} -DTESSIVO_ROOT=${root} -DQT_INCLUDE_ROOT=${TESSIVO_QT_HEADERS}
            -P ${TESSIVO_LAYOUT_CHECK})
    # The expected text decides, whatever the exit code: a case that should fail must also name
    # the offence.
    set_tests_properties(layout_${name} PROPERTIES LABELS layout
        PASS_REGULAR_EXPRESSION "${expected}")
endfunction()

tessivo_layout_case(clean "" "" "layout: ok")
tessivo_layout_case(widgetHeaderInCore capture/c.h "#include <QWidget>\n"
    "src/capture/c.h: includes <QWidget> of QtWidgets")
tessivo_layout_case(guiHeaderByModuleInCore capture/c.cpp "  #  include <QtGui/QColor>\n"
    "src/capture/c.cpp: includes <QtGui/QColor> of QtGui")
tessivo_layout_case(lowerCaseGuiHeaderInCore capture/c.cpp "#include <qpainter.h>\n"
    "src/capture/c.cpp: includes <qpainter.h> of QtGui")
tessivo_layout_case(formInCore capture/c.cpp "#include \"ui_dialog.h\"\n"
    "src/capture/c.cpp: includes the designer form")
tessivo_layout_case(appHeaderInCore capture/c.cpp "#include \"look/styleengine.h\"\n"
    "src/capture/c.cpp: includes \"look/styleengine.h\" of the app folder look")
tessivo_layout_case(mainWindowOutsideApp look/c.cpp "#include \"app/mainwindow.h\"\n"
    "src/look/c.cpp: includes \"app/mainwindow.h\" outside src/app")
tessivo_layout_case(folderInNoLayer extra/CMakeLists.txt "target_sources(tessivo_app PRIVATE)\n"
    "src/extra: in neither layer")
tessivo_layout_case(coreFolderBuildsIntoApp capture/CMakeLists.txt
    "target_sources(tessivo_app PRIVATE a.cpp)\n"
    "src/capture/CMakeLists.txt: names tessivo_app")
tessivo_layout_case(appHeaderInFeature look/c.cpp "#include \"app/tabwidget.h\"\n"
    "src/look/c.cpp: includes \"app/tabwidget.h\" of src/app from the feature folder look")
tessivo_layout_case(mainWindowThroughAppHeader look/c.h "#include \"app/b.h\"\n"
    "src/look/c.h: includes \"app/mainwindow.h\" outside src/app through \"app/b.h\"")
tessivo_layout_case(folderWithoutTests folders.cmake
    "set(TESSIVO_CORE_FOLDERS capture plans)\nset(TESSIVO_APP_FOLDERS look app)\n"
    "tests/plans: no tests.cmake adding tests of src/plans")
