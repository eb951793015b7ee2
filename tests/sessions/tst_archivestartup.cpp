// The session archive as the program opens it: during the main window's construction, under the
// archive connection, created or upgraded, with new sessions numbered above the archived ones, and
// a file that is not an archive reported without stopping the program.
#include "app/archivecontroller.h"
#include "sessions/sessionarchive.h"
#include "sessions/sessiondata.h"
#include "support/modaldriver.h"
#include "support/windowfixture.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

namespace {

QList<QString> sessionRow(const QString& id)
{
    return {id,
            QStringLiteral("01.02.24 10:00"),
            QStringLiteral("shop"),
            QStringLiteral("app"),
            QStringLiteral("0"),
            QStringLiteral("00:00:01.250"),
            QStringLiteral("0"),
            QStringLiteral("0.000"),
            QString(),
            QStringLiteral("yes")};
}

// Writes an archive with the given session ids (no statements) through a connection of its own.
bool writeArchive(const QString& path, const QStringList& ids)
{
    const QString name = QStringLiteral("archive-startup-fixture");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QString error;
        ok = openSessionArchive(db, path, &error) && error.isEmpty();
        SessionData empty;
        for (const QString& id : ids)
            ok = ok && saveArchivedSession(db, empty, sessionRow(id), &error);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList columnsOf(const QSqlDatabase& db, const QString& table)
{
    QStringList names;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (query.next())
            names << query.value(1).toString();
    }
    return names;
}

constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
    | QFileDevice::ExeOther;

} // namespace

class tst_ArchiveStartup : public QObject
{
    Q_OBJECT

    WindowFixture f;

private slots:
    void cleanup() { f.reset(); }

    void newDataDirectoryGetsAPrivateArchive()
    {
        failOnUnexpectedWarnings();
        QVERIFY(f.build());
        const QString file = f.settings->dataDir + kArchiveFileName;
        QVERIFY(f.window->archive()->db().isOpen());
        QCOMPARE(f.window->archive()->db().connectionName(), QStringLiteral("SQLite conection"));
        QCOMPARE(f.window->archive()->db().driverName(), QStringLiteral("QSQLITE"));
        QCOMPARE(QFileInfo(f.window->archive()->db().databaseName()).canonicalFilePath(),
                 QFileInfo(file).canonicalFilePath());
        QCOMPARE(QFileInfo(file).permissions() & kGroupOrOther, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(f.settings->dataDir).permissions() & kGroupOrOther,
                 QFileDevice::Permissions());
        QSqlQuery version(f.window->archive()->db());
        QVERIFY(version.exec(QStringLiteral("SELECT version_compatible FROM system")));
        QVERIFY(version.next());
        QCOMPARE(version.value(0).toString(), QStringLiteral("4.0"));
        version.finish();
        QCOMPARE(f.mngr->lastId, 0u);

        // Closing the window releases the connection.
        f.window.reset();
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("SQLite conection")));
    }

    // As text, "10000000" sorts below "9999999": new sessions then received archived ids.
    void newSessionsAreNumberedAboveTheArchive()
    {
        failOnUnexpectedWarnings();
        bool written = false;
        QVERIFY(f.build([&](Settings& settings) {
            written = writeArchive(
                settings.dataDir + kArchiveFileName,
                {QStringLiteral("9999999"), QStringLiteral("10000000"), QStringLiteral("0000005")});
        }));
        QVERIFY(written);
        QCOMPARE(f.mngr->lastId, 10000000u);
    }

    void oldArchiveIsUpgradedAndTakesNewSessions()
    {
        failOnUnexpectedWarnings();
        bool written = false;
        QVERIFY(f.build([&](Settings& settings) {
            // An archive from before the version table: neither table has its error column.
            const QString name = QStringLiteral("archive-startup-old");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(settings.dataDir + kArchiveFileName);
                written = db.open();
                QSqlQuery q(db);
                for (const char* sql :
                     {"CREATE TABLE sessions (id VARCHAR PRIMARY KEY, datetime VARCHAR, db "
                      "VARCHAR, "
                      "user VARCHAR, queries VARCHAR, elapsed VARCHAR, rows VARCHAR, receivedKb "
                      "VARCHAR, comment VARCHAR)",
                      "CREATE TABLE queries (id VARCHAR, num INT, time VARCHAR, timeAll VARCHAR, "
                      "great VARCHAR, rows VARCHAR, send VARCHAR, get VARCHAR, query VARCHAR, db "
                      "VARCHAR, PRIMARY KEY (id, num))",
                      "INSERT INTO sessions VALUES ('0000012','','','','','','','','')"})
                    written = written && q.exec(QLatin1String(sql));
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }));
        QVERIFY(written);
        QCOMPARE(f.mngr->lastId, 12u);
        QVERIFY(columnsOf(f.window->archive()->db(), QStringLiteral("sessions"))
                    .contains(QStringLiteral("error")));
        QVERIFY(columnsOf(f.window->archive()->db(), QStringLiteral("queries"))
                    .contains(QStringLiteral("error")));
        SessionData data;
        QString error;
        QVERIFY2(saveArchivedSession(f.window->archive()->db(), data,
                                     sessionRow(QStringLiteral("0000013")), &error),
                 qPrintable(error));
    }

    // The window comes up all the same; the file keeps its bytes and its permissions.
    void fileThatIsNotAnArchiveIsReported()
    {
        const QByteArray garbage(4096, 'x');
        QString file;
        ModalDriver driver;
        driver.expectBox(QMessageBox::Critical, QStringLiteral("Error"),
                         QRegularExpression(QStringLiteral(
                             ".*savedSessions is not a session archive \\(not an SQLite "
                             "database\\); it was left unchanged\\.")));
        QVERIFY(f.build([&](Settings& settings) {
            file = settings.dataDir + kArchiveFileName;
            QFile out(file);
            if (out.open(QIODevice::WriteOnly))
                out.write(garbage);
            out.close();
            QFile::setPermissions(
                file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }));
        TESSIVO_VERIFY_MODALS(driver);
        QVERIFY(f.window);
        QVERIFY(!f.window->archive()->db().isOpen());
        QCOMPARE(f.mngr->lastId, 0u);
        QCOMPARE(fileBytes(file), garbage);
        QVERIFY(QFileInfo(file).permissions() & QFileDevice::ReadOther);
    }
};

QTEST_MAIN(tst_ArchiveStartup)
#include "tst_archivestartup.moc"
