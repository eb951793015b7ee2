// The archive panel's table as the tests and benchmarks look at it, the way a user sees it: the
// panel keeps its rows to itself and exposes no table.
#pragma once

#include "sessionviews/archivewidget.h"

#include <QTableWidget>

[[nodiscard]] inline QTableWidget* savedTable(const ArchiveWidget* panel)
{
    return panel->findChild<QTableWidget*>(QStringLiteral("tableSaved"));
}
