#include "settingsui/connectionprobe.h"

#include "settings/databaseconnection.h"

#include <QSqlDatabase>

void ConnectionProbe::probe(const Profile& profile)
{
    bool ok = false;
    QString error;
    QString name;
    {
        QSqlDatabase db = addProfileDatabase(profile, QStringLiteral("profile-test-"));
        name = db.connectionName();
        ok = openProfileDatabase(db, profile, &error);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    emit probed(ok, error);
}
