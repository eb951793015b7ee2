#pragma once

#include <QString>
#include <QStringList>

// The archive's row for a saved session of three statements, as the main window would write it.
inline QStringList archiveSessionRow(const QString& id,
                                     const QString& receivedKb = QStringLiteral("1.500"))
{
    return {id,
            QStringLiteral("01.02.24 10:00"),
            QStringLiteral("shop"),
            QStringLiteral("app"),
            QStringLiteral("3"),
            QStringLiteral("00:00:01.250"),
            QStringLiteral("7"),
            receivedKb,
            QString(),
            QStringLiteral("yes")};
}
