#pragma once

#include <QSqlDatabase>
#include <QString>

struct Profile;

// The Qt SQL driver for the profile's engine: "QPSQL" for PostgreSQL, "QMYSQL" otherwise.
[[nodiscard]] QString databaseDriver(const Profile& profile);

// Puts the profile's host, port, credentials and connect options on db; opens nothing.
// On false db has no connect options and *error (when given) says why.
[[nodiscard]] bool configureDatabase(QSqlDatabase& db, const Profile& profile, QString* error);
