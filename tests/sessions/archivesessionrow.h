#pragma once

#include <QString>
#include <QStringList>

// The archive's row for a saved session of three statements, as the main window would write it:
// the ten texts of a sessions row, in table order.
inline QStringList archiveSessionRow(const QString& id,
                                     const QString& receivedKb = QStringLiteral("1.500"),
                                     const QString& comment = QString())
{
    return {id,
            QStringLiteral("01.02.24 10:00"),
            QStringLiteral("shop"),
            QStringLiteral("app"),
            QStringLiteral("3"),
            QStringLiteral("00:00:01.250"),
            QStringLiteral("7"),
            receivedKb,
            comment,
            QStringLiteral("yes")};
}
