#pragma once

// What the files of the editor tab (the tab itself, its requests, its replies) share.

#include <QString>

namespace SqlWidgetParts {

// A statement captured without its parameter values carries this marker; it is never sent.
inline const QString kParametersUnavailable
    = QStringLiteral("/* Prepared statement parameters unavailable */");
inline const QString kParametersUnavailableMessage
    = QStringLiteral("Prepared statement parameters unavailable");
// The MySQL/MariaDB database picker's first item: no database chosen.
inline const QString kNoDatabase = QStringLiteral("...");

enum PendingAction { NoAction = 0, ExecuteAction, ExplainAction, ProfileAction, AnalyzeAction };

// The execution log's columns.
enum LogColumn { LogNumber, LogStatus, LogSql, LogRows, LogDuration, LogMessage, LogColumns };

} // namespace SqlWidgetParts
