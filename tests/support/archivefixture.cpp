#include "support/archivefixture.h"

#include <QtEndian>

namespace archivetest {

bool writeArchive(const QString& path, const QStringList& ids, int statements)
{
    Connection c;
    QString error;
    if (!openSessionArchive(c.db, path, &error) || !error.isEmpty())
        return false;
    SessionData data;
    for (int i = 0; i < statements; ++i) {
        auto query = std::make_unique<Query>();
        query->query = QStringLiteral("SELECT %1 FROM orders WHERE customer = 42").arg(i);
        data.append(std::move(query));
    }
    for (const QString& id : ids) {
        if (!saveArchivedSession(c.db, data, archiveSessionRow(id), &error))
            return false;
    }
    return true;
}

bool writeArchiveLeftInWalMode(const QString& path, bool damaged)
{
    const QString running = path + QStringLiteral(".running");
    if (!writeArchive(running, {QStringLiteral("0000050")}, 500)
        || (damaged && !damageArchive(running)))
        return false;
    const QString name = QStringLiteral("archive-fixture-wal");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(running);
        QString error;
        QSqlQuery keep(db);
        ok = db.open() && useArchiveWal(db)
            && keep.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"))
            && setArchivedComment(db, QStringLiteral("0000050"), kWalComment, &error);
        // The files as they are while the program runs.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            ok = ok && QFile::copy(running + suffix, path + suffix);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok && QFile::remove(running);
}

bool damageArchive(const QString& path)
{
    // The database header: the page size at offset 16 (two bytes, 1 standing for 65536) and the
    // number of pages at offset 28 (four bytes), both big-endian.
    constexpr qint64 kPageSizeOffset = 16;
    constexpr qint64 kPageCountOffset = 28;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(header.constData());
    const quint16 sizeField = qFromBigEndian<quint16>(bytes + kPageSizeOffset);
    const qint64 pageSize = sizeField == 1 ? 65536 : sizeField;
    const quint32 pages = qFromBigEndian<quint32>(bytes + kPageCountOffset);
    if (pageSize < 512 || file.size() != pageSize * pages)
        return false;
    uchar count[4];
    qToBigEndian<quint32>(pages + 1, count);
    return file.seek(pages * pageSize)
        && file.write(QByteArray(qsizetype(pageSize), '\0')) == pageSize
        && file.seek(kPageCountOffset) && file.write(reinterpret_cast<const char*>(count), 4) == 4;
}

QStringList archivedIds(const QString& path)
{
    Connection c(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    QStringList ids;
    for (const QStringList& row : rows(c.db, QStringLiteral("SELECT id FROM sessions ORDER BY id")))
        ids << row.value(0);
    return ids;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace archivetest
