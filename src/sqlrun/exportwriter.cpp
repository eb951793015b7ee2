#include "sqlrun/exportwriter.h"

#include "settings/privatefolder.h"
#include "sqlrun/exportencoding.h"
#include "sqlrun/exportwriterseam.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>
#include <QXmlStreamReader>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Bytes gathered before they go to the file in one write: a row of the XML writer is a dozen
// small pieces.
constexpr qsizetype kSinkBuffer = 64 * 1024;
// Bytes copied per read when a file's content is kept or put back.
constexpr qint64 kCopyChunk = 1024 * 1024;
// The folder below the private cache folder that holds kept content.
constexpr char kKeptFolderName[] = "kept-exports";
// A kept copy and the record of the file it came from.
constexpr char kCopySuffix[] = ".kept";
constexpr char kRecordSuffix[] = ".target";

exportseam::Gate& seamGate()
{
    static exportseam::Gate gate;
    return gate;
}

bool isXmlName(const QString& name)
{
    if (name.isEmpty())
        return false;
    QXmlStreamReader reader(QLatin1Char('<') + name + QLatin1String("/>"));
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

const QString& fieldText(const QList<QString>& row, int field)
{
    static const QString none;
    return field < row.size() ? row.at(field) : none;
}

// Whether this process may create a file in the folder, asked as the kernel decides it when the
// file is created: for the effective user and groups (a process that dropped its rights is asked
// as what it is now).
bool mayCreateIn(const QString& folder)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS)
        == 0;
}

// Writes all of data to fd; false with the system's reason when the file refused it.
bool writeAll(int fd, const char* data, qint64 size, QString* error)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = qt_error_string(errno);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool syncFile(int fd, QString* error)
{
    if (::fsync(fd) == 0)
        return true;
    *error = qt_error_string(errno);
    return false;
}

// Copies everything readable from `from` (at its start) to `to` (at its position).
bool copyContent(int from, int to, QString* error)
{
    if (::lseek(from, 0, SEEK_SET) < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    QByteArray chunk(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(from, chunk.data(), size_t(chunk.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = qt_error_string(errno);
            return false;
        }
        if (n == 0)
            return true;
        if (!writeAll(to, chunk.constData(), n, error))
            return false;
    }
}

// The bytes an export writes, gathered and handed to the file descriptor in large writes; the
// first write the file refuses is remembered with the system's reason (a QFile or QSaveFile
// underneath keeps no reason for a failed write of a buffered stream: "Unknown error").
class ExportSink : public QIODevice
{
public:
    void attach(int descriptor)
    {
        fd = descriptor;
        open(QIODevice::WriteOnly);
    }
    // Hands what is gathered to the file; false once a write failed.
    bool flushGathered()
    {
        if (!failure.isEmpty())
            return false;
        if (!writeAll(fd, gathered.constData(), gathered.size(), &failure)) {
            setErrorString(failure);
            return false;
        }
        gathered.clear();
        return true;
    }
    [[nodiscard]] const QString& failed() const { return failure; }

protected:
    qint64 readData(char* /*data*/, qint64 /*maxSize*/) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        if (!failure.isEmpty())
            return -1;
        gathered.append(data, size);
        if (gathered.size() >= kSinkBuffer && !flushGathered())
            return -1;
        return size;
    }

private:
    int fd = -1;
    QByteArray gathered;
    QString failure;
};

QString recordPathOf(const QString& copy)
{
    return copy.chopped(int(qstrlen(kCopySuffix))) + QLatin1String(kRecordSuffix);
}

// A free name for the kept copy of target in folder, after the target's own name.
QString namedCopyPath(const QString& folder, const QString& target)
{
    const QFileInfo info(target);
    QString name = folder + QLatin1Char('/') + info.fileName();
    for (int n = 2; QFileInfo::exists(name); ++n) {
        const QString suffix = info.suffix();
        name = folder + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(" (%1)").arg(n)
            + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    }
    return name;
}

// The dialog's CSV: a header line of the field names, then a line per row; every field quoted,
// separated by semicolons.
class CsvFormat : public ExportFormat
{
public:
    CsvFormat(QIODevice* device, QList<QString> names) : out(device), names(std::move(names))
    {
        out.setEncoding(QStringConverter::Utf8);
        out.setGenerateByteOrderMark(false);
    }
    void begin() override { row(names); }
    void row(const QList<QString>& texts) override
    {
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (i > 0)
                out << ';';
            out << csvField(texts.at(i));
        }
        out << '\n';
    }
    [[nodiscard]] bool ok() const override { return out.status() == QTextStream::Ok; }
    [[nodiscard]] bool end(bool /*whole*/) override
    {
        out.flush();
        return ok();
    }

private:
    QTextStream out;
    QList<QString> names;
};

// The flow's and session's XML: a root element holding a "Query" element per row, with an element
// per field named by its key.
class QueryXmlFormat : public ExportFormat
{
public:
    QueryXmlFormat(QIODevice* device, QList<QString> keys, QString rootName)
        : out(device), keys(std::move(keys)), rootName(std::move(rootName))
    {
        out.setEncoding(QStringConverter::Utf8);
        out.setGenerateByteOrderMark(false);
    }
    void begin() override
    {
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        out << '<' << rootName << ">\n";
    }
    void row(const QList<QString>& texts) override
    {
        out << "  <Query>\n";
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QString& key = keys.at(i);
            out << "    <" << key << '>' << xmlCharacterData(fieldText(texts, int(i))) << "</"
                << key << ">\n";
        }
        out << "  </Query>\n";
    }
    [[nodiscard]] bool ok() const override { return out.status() == QTextStream::Ok; }
    [[nodiscard]] bool end(bool whole) override
    {
        if (whole)
            out << "</" << rootName << ">\n";
        out.flush();
        return ok();
    }

private:
    QTextStream out;
    QList<QString> keys;
    QString rootName;
};

// The file an export writes: beside its target, or into it (see the header). A file written
// into keeps its content in a copy of its own until the export has ended.
class ExportFile
{
public:
    enum class Opened { Yes, No, NotKept };

    ExportFile(QString path, bool writeUnkept) : path(std::move(path)), writeUnkept(writeUnkept) { }
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    ~ExportFile()
    {
        if (abandoned) {
            // As a killed program leaves it: the kept copy and its record stay.
            if (keptFd >= 0)
                ::close(keptFd);
            return;
        }
        if (saved || direct)
            (void)commit(false);
    }

    [[nodiscard]] Opened open()
    {
        const QFileInfo target(path);
        // Whether a name is a regular file is asked of what it names: a link to a file is written
        // through to that file, as QSaveFile does.
        if (target.exists() && !target.isFile() && !target.isDir())
            return openDirect(QIODevice::WriteOnly);
        saved = std::make_unique<QSaveFile>(path);
        if (saved->open(QIODevice::WriteOnly)) {
            sink.attach(saved->handle());
            return Opened::Yes;
        }
        error = saved->errorString();
        saved.reset();
        // Only a folder closed to new files makes the export write in place: any other reason
        // the save file could not be made (a full disk, no such folder) is reported, and the
        // file that is there stays as it was.
        if (!target.isFile() || mayCreateIn(target.absolutePath()))
            return Opened::No;
        inPlace = true;
        if (!keep()) {
            if (!writeUnkept)
                return Opened::NotKept;
            error.clear();
        }
        const Opened opened = openDirect(QIODevice::WriteOnly | QIODevice::Truncate);
        if (opened != Opened::Yes)
            dropKept();
        return opened;
    }

    [[nodiscard]] QIODevice* device() { return &sink; }

    // Gives the target its new content when whole; else leaves it as it was (a file written in
    // place gets its kept content back). False with error when the target did not take it whole.
    [[nodiscard]] bool commit(bool whole)
    {
        if (saved) {
            const std::unique_ptr<QSaveFile> file = std::move(saved);
            if (whole && sink.flushGathered()) {
                if (file->commit())
                    return true;
                error = file->errorString();
                return false;
            }
            error = sink.failed();
            file->cancelWriting();
            (void)file->commit();
            return false;
        }
        if (!direct)
            return false;
        const std::unique_ptr<QFile> file = std::move(direct);
        bool written = whole && sink.flushGathered();
        if (!written)
            error = sink.failed();
        if (written && inPlace)
            written = syncFile(int(file->handle()), &error);
        if (!inPlace) {
            file->close();
            return written;
        }
        if (written) {
            file->close();
            dropKept();
            return true;
        }
        putBack(int(file->handle()));
        file->close();
        return false;
    }

    // Leaves everything where it is, as a killed program would.
    void abandon() { abandoned = true; }

    QString error;
    bool inPlace = false;
    // The earlier content of a file written in place, when it could not be put back.
    QString keptCopy;
    QString keptFolder;

private:
    Opened openDirect(QIODevice::OpenMode mode)
    {
        direct = std::make_unique<QFile>(path);
        if (!direct->open(mode)) {
            error = direct->errorString();
            direct.reset();
            return Opened::No;
        }
        sink.attach(direct->handle());
        return Opened::Yes;
    }

    // Copies the target's content into the kept folder and records where it came from; the copy
    // is locked for as long as the export runs, so that no start of the program takes it for
    // one whose export was killed.
    bool keep()
    {
        QString problem;
        keptFolder = exportKeptFolder(&problem);
        if (keptFolder.isEmpty()) {
            error = problem;
            return false;
        }
        QByteArray name = QFile::encodeName(keptFolder + QStringLiteral("/XXXXXX")
                                            + QLatin1String(kCopySuffix));
        keptFd = ::mkostemps(name.data(), int(qstrlen(kCopySuffix)), O_CLOEXEC);
        if (keptFd < 0) {
            error = qt_error_string(errno);
            return false;
        }
        copyPath = QFile::decodeName(name);
        (void)::flock(keptFd, LOCK_EX | LOCK_NB);
        QFile source(path);
        bool ok = source.open(QIODevice::ReadOnly);
        if (!ok)
            error = source.errorString();
        ok = ok && copyContent(int(source.handle()), keptFd, &error) && syncFile(keptFd, &error);
        if (ok) {
            const QByteArray record = QFile::encodeName(recordPathOf(copyPath));
            const int fd
                = ::open(record.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const QByteArray target = path.toUtf8();
            if (fd < 0)
                error = qt_error_string(errno);
            ok = fd >= 0 && writeAll(fd, target.constData(), target.size(), &error)
                && syncFile(fd, &error);
            if (fd >= 0)
                ::close(fd);
        }
        if (!ok)
            dropKept();
        return ok;
    }

    // Gives the file written in place its kept content again; when that fails the copy stays,
    // named after the file.
    void putBack(int fd)
    {
        if (keptFd < 0) {
            // Nothing was kept (the user agreed): empty rather than cut short.
            (void)::ftruncate(fd, 0);
            return;
        }
        QString failed;
        if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)
            failed = qt_error_string(errno);
        else if (copyContent(keptFd, fd, &failed) && syncFile(fd, &failed)) {
            dropKept();
            return;
        }
        const QString named = namedCopyPath(keptFolder, path);
        if (QFile::rename(copyPath, named)) {
            keptCopy = named;
            QFile::remove(recordPathOf(copyPath));
        } else {
            keptCopy = copyPath;
        }
        ::close(keptFd);
        keptFd = -1;
        if (error.isEmpty())
            error = failed;
    }

    void dropKept()
    {
        if (keptFd < 0)
            return;
        // The record first: a copy without one is never taken for the content of a file.
        QFile::remove(recordPathOf(copyPath));
        QFile::remove(copyPath);
        ::close(keptFd);
        keptFd = -1;
    }

    QString path;
    bool writeUnkept = false;
    std::unique_ptr<QSaveFile> saved;
    std::unique_ptr<QFile> direct;
    ExportSink sink;
    QString copyPath;
    int keptFd = -1;
    bool abandoned = false;
};

} // namespace

namespace exportseam {

void setGate(Gate gate)
{
    seamGate() = std::move(gate);
}

} // namespace exportseam

bool ExportProgress::cancel()
{
    int running = Running;
    return state.compare_exchange_strong(running, Cancelled) || running == Cancelled;
}

// What the writer does with an export's shared state.
class ExportRun
{
public:
    static void setRows(ExportProgress* progress, qint64 rows)
    {
        if (progress)
            progress->written.store(rows, std::memory_order_relaxed);
    }
    static bool cancelled(const ExportProgress* progress)
    {
        return progress && progress->state.load() == ExportProgress::Cancelled;
    }
    // From here on a cancel is too late; false when it came first.
    static bool claimCommit(ExportProgress* progress)
    {
        int running = ExportProgress::Running;
        return !progress
            || progress->state.compare_exchange_strong(running, ExportProgress::Committing);
    }
};

ExportOutcome writeExport(const ExportJob& job, ExportProgress* progress,
                          const std::function<bool()>& current)
{
    const exportseam::Gate gate = seamGate();
    const auto stop = [&current, progress] {
        return (current && !current()) || ExportRun::cancelled(progress);
    };
    ExportOutcome outcome;
    ExportFile file(job.path, job.writeUnkept);
    const ExportFile::Opened opened = file.open();
    outcome.inPlace = file.inPlace;
    outcome.keptFolder = file.keptFolder;
    if (opened != ExportFile::Opened::Yes) {
        outcome.end = opened == ExportFile::Opened::NotKept ? ExportOutcome::End::NotKept
                                                            : ExportOutcome::End::Failed;
        outcome.error = file.error;
        return outcome;
    }

    QList<QString> names;
    QList<QString> keys;
    for (const int field : job.ticked) {
        names.append(job.fieldNames.value(field));
        const QString key = job.xmlKeys.value(field);
        keys.append(isXmlName(key) ? key : QStringLiteral("field%1").arg(field + 1));
    }
    std::unique_ptr<ExportFormat> format;
    if (job.type == ExportType::Csv)
        format = std::make_unique<CsvFormat>(file.device(), names);
    else if (job.xmlFormat)
        format = job.xmlFormat(file.device(), job.ticked);
    else
        format = std::make_unique<QueryXmlFormat>(
            file.device(), keys,
            isXmlName(job.rootName) ? job.rootName : QStringLiteral("Queries"));

    const qsizetype count = job.rows ? job.rows->count() : 0;
    QList<QString> texts;
    QList<QString> ticked(job.ticked.size());
    format->begin();
    if (gate && !gate(exportseam::Step::FirstRow)) {
        file.abandon();
        outcome.end = ExportOutcome::End::Cancelled;
        return outcome;
    }
    bool stopped = false;
    for (qsizetype r = 0; r < count; ++r) {
        // Asked once per slice of rows: a cancelled export ends within milliseconds.
        if (r % 256 == 0) {
            if (stop() || !job.rows->readError().isEmpty()) {
                stopped = true;
                break;
            }
            ExportRun::setRows(progress, r);
            if (!format->ok())
                break;
        }
        texts.clear();
        job.rows->texts(r, texts);
        for (qsizetype i = 0; i < job.ticked.size(); ++i)
            ticked[i] = fieldText(texts, job.ticked.at(i));
        format->row(ticked);
        ++outcome.rows;
    }
    const QString readError = job.rows ? job.rows->readError() : QString();
    stopped = stopped || !readError.isEmpty();
    const bool formatted = format->end(!stopped);
    format.reset();
    bool whole = !stopped && formatted;
    if (whole && !ExportRun::claimCommit(progress)) {
        stopped = true;
        whole = false;
    }
    if (whole && gate && !gate(exportseam::Step::Committing)) {
        file.abandon();
        outcome.end = ExportOutcome::End::Cancelled;
        return outcome;
    }
    const bool committed = file.commit(whole);
    outcome.keptCopy = file.keptCopy;
    if (committed) {
        ExportRun::setRows(progress, count);
        outcome.end = ExportOutcome::End::Written;
        return outcome;
    }
    if (!readError.isEmpty()) {
        outcome.end = ExportOutcome::End::Failed;
        outcome.error = readError;
    } else if (stopped) {
        outcome.end = ExportOutcome::End::Cancelled;
        outcome.error = file.error;
    } else {
        outcome.end = ExportOutcome::End::Failed;
        outcome.error = file.error.isEmpty() ? file.device()->errorString() : file.error;
    }
    return outcome;
}

bool exportWritesInPlace(const QString& path)
{
    const QFileInfo target(path);
    return target.isFile() && !mayCreateIn(target.absolutePath());
}

QString exportKeptFolder(QString* problem)
{
    QString refused;
    const QString cache = privateCacheFolder(&refused);
    QString folder;
    if (!cache.isEmpty()) {
        folder = cache + QLatin1Char('/') + QLatin1String(kKeptFolderName);
        if (!makePrivateFolder(folder, &refused))
            folder.clear();
    }
    if (problem)
        *problem = refused;
    return folder;
}

QList<AbandonedExport> takeAbandonedExports()
{
    QList<AbandonedExport> found;
    const QString folder = exportKeptFolder();
    if (folder.isEmpty())
        return found;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList({QLatin1Char('*') + QLatin1String(kCopySuffix)}, QDir::Files)) {
        const QString copy = dir.filePath(name);
        const int fd = ::open(QFile::encodeName(copy).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Locked: its export still runs (another instance of the program).
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        QFile record(recordPathOf(copy));
        if (!record.open(QIODevice::ReadOnly)) {
            // Killed before the file was touched: the copy is of no use.
            QFile::remove(copy);
            ::close(fd);
            continue;
        }
        const QString target = QString::fromUtf8(record.readAll());
        record.close();
        const QString named = namedCopyPath(folder, target);
        if (QFile::rename(copy, named)) {
            QFile::remove(record.fileName());
            found.append({target, named});
        }
        ::close(fd);
    }
    return found;
}
