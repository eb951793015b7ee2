#pragma once

#include "sessions/monitorsnapshot.h"

#include <QJsonObject>
#include <QString>

// Monitor snapshots written as JSON (tests/data/monitor), one key per field of MonitorSnapshot and
// of the body its "kind" names ("mysql" unless "postgres"): keys and values as the monitor's
// documented snapshot format has them, counts as decimal text. A missing key, a value of the
// wrong type and a count that is not decimal text all read as empty or 0.
[[nodiscard]] MonitorSnapshot monitorSnapshotFromJson(const QJsonObject& json);

// The fixture file name (e.g. "mysql_snapshot.json") read as JSON; empty when it is missing.
[[nodiscard]] QJsonObject monitorFixtureJson(const QString& name);
