#pragma once

#include <QSqlDatabase>
#include <QString>

#include <functional>

struct Profile;

// The Qt SQL driver for the profile's engine: "QPSQL" for PostgreSQL, "QMYSQL" otherwise.
[[nodiscard]] QString databaseDriver(const Profile& profile);

// Puts the profile's host, port, credentials and connect options on db; opens nothing.
// On false db has no connect options and *error (when given) says why.
[[nodiscard]] bool configureDatabase(QSqlDatabase& db, const Profile& profile, QString* error);

// Registers a connection of the profile's driver named prefix and a fresh UUID: connections of
// one name replace each other, also across threads. Configures and opens nothing.
[[nodiscard]] QSqlDatabase addProfileDatabase(const Profile& profile, const QString& prefix);

// The one way a connection is opened from a profile: configureDatabase, then beforeOpen (when
// given) to adjust the connect options or to give up, then open. On false *error (when given)
// holds the configuration's reason or else the driver's last error text.
[[nodiscard]] bool openProfileDatabase(QSqlDatabase& db, const Profile& profile, QString* error,
                                       const std::function<bool(QSqlDatabase&)>& beforeOpen = {});
