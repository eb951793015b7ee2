#include "settingsui/connectionprobe.h"

#include "settings/databaseconnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QUuid>

void ConnectionProbe::probe(const Profile& profile)
{
    const QString name
        = QStringLiteral("profile-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(databaseDriver(profile), name);
        ok = configureDatabase(db, profile, &error) && db.open();
        if (!ok && error.isEmpty())
            error = db.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    emit probed(ok, error);
}
