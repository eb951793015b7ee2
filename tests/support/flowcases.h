// Cases shared by the flow page's tests and the main window's: which captured statements open in
// an SQL editor tab.
#pragma once

#include "settings/settings.h"

#include <QTest>

namespace flowcases {

// Columns "profileType" (the current profile's engine), "mode" (the statement's protocol mode)
// and "opens": a statement opens only under a profile of its own engine family, and only when
// its text is whole.
inline void editorEngineFamilyData()
{
    QTest::addColumn<Engine>("profileType");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("opens");
    QTest::newRow("MariaDB statement, MariaDB profile") << Engine::MariaDB << "simple" << true;
    QTest::newRow("MariaDB statement, MySQL profile") << Engine::MySQL << "mysql-prepared" << true;
    QTest::newRow("MariaDB statement, PostgreSQL profile")
        << Engine::PostgreSQL << "simple" << false;
    QTest::newRow("incomplete prepared statement")
        << Engine::MariaDB << "mysql-prepared-incomplete" << false;
}

} // namespace flowcases
