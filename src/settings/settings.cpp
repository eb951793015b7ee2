#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kProfiles = QStringLiteral("Profiles");

// Copies of damaged files kept beside settings.ini before one more is refused; each stands for a
// start that found the file broken, so more than this means something else is wrong.
constexpr int kMaxDamagedCopies = 100;

QString profileGroup(int index)
{
    return QStringLiteral("Profile") + QString::number(index);
}

// The index of a profile group's name, exactly as profileGroup writes it ("Profile" and a decimal
// number without leading zeros); -1 for any other name.
int profileGroupIndex(const QString& name)
{
    static const QString prefix = QStringLiteral("Profile");
    if (!name.startsWith(prefix))
        return -1;
    const QStringView digits = QStringView(name).mid(prefix.size());
    if (digits.isEmpty() || (digits.size() > 1 && digits.front() == u'0'))
        return -1;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return -1;
    }
    bool ok = false;
    const int index = digits.toInt(&ok);
    return ok ? index : -1;
}

// Creates the data directory with every missing parent. The directories made here hold
// settings.ini with stored passwords and the session archive, so each one is made its owner's
// alone; a directory that already existed (a home or shared folder named by
// ORVO_PROFILE_DATA_DIR) keeps its mode.
void makePrivateDir(const QString& path)
{
    QStringList missing;
    QString dir = QDir::cleanPath(path);
    while (!QFileInfo::exists(dir)) {
        missing.prepend(dir);
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            break;
        dir = parent;
    }
    const QDir root;
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    for (const QString& name : std::as_const(missing)) {
        // Created with its mode at once, never readable by others in between. One made by
        // someone else meanwhile is not ours to restrict.
        if (!root.mkdir(name, ownerOnly) && !QFileInfo(name).isDir()) {
            qWarning("Cannot create the data directory %s", qUtf8Printable(path));
            return;
        }
    }
}

} // namespace

bool isValidPort(quint32 port)
{
    return port <= kMaxPort;
}

bool isValidSslMode(const QString& mode)
{
    static const QStringList modes
        = {QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
           QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes.contains(mode, Qt::CaseSensitive);
}

Settings::Settings(QObject* parent) : QObject(parent)
{
    const QString fromEnv = qEnvironmentVariable("ORVO_PROFILE_DATA_DIR");
    if (!fromEnv.isEmpty()) {
        dataDir = QDir::fromNativeSeparators(QFileInfo(fromEnv).absoluteFilePath());
    } else {
        // The per-user application data folder: $XDG_DATA_HOME/<organisation>/<application>.
        dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    if (!dataDir.endsWith(QLatin1Char('/')))
        dataDir += QLatin1Char('/');
    makePrivateDir(dataDir);

    settingsPath = dataDir + QStringLiteral("settings.ini");
    fileExisted = QFileInfo::exists(settingsPath);
    load();
}

Settings::~Settings()
{
    clearProfiles();
}

void Settings::clearProfiles()
{
    qDeleteAll(profiles);
    profiles.clear();
}

void Settings::load()
{
    QSettings ini(settingsPath, QSettings::IniFormat);

    ini.beginGroup(kGeneral);
    language = ini.value(QStringLiteral("Language"), QStringLiteral("english")).toString();
    theme = ini.value(QStringLiteral("Theme"), QStringLiteral("system")).toString();
    if (theme != QLatin1String("light") && theme != QLatin1String("dark"))
        theme = QStringLiteral("system");
    checkUpdate = ini.value(QStringLiteral("CheckUpdate"), true).toBool();
    autoOpenNewSession = ini.value(QStringLiteral("AutoOpenNewSession"), false).toBool();
    autoStart = ini.value(QStringLiteral("AutoStart"), true).toBool();
    stayOnTop = ini.value(QStringLiteral("StayOnTop"), false).toBool();
    maxLinesFlow = ini.value(QStringLiteral("MaxLinesFlow"), 300).toInt();
    maxSessions = ini.value(QStringLiteral("MaxSessions"), 100).toInt();
    alwaysTunneling = ini.value(QStringLiteral("AlwaysTunneling"), false).toBool();
    flowNewestFirst = ini.value(QStringLiteral("FlowNewestFirst"), true).toBool();
    ini.endGroup();

    ini.beginGroup(kProfiles);
    // The profiles are the profile groups in the file, in the order of their indices; the stored
    // count only says how many there should be. A count that was edited, cut off or lost must
    // not make profiles vanish (the next save would delete their groups) or appear from nothing.
    QMap<int, QString> groups;
    damage = SettingsDamage();
    for (const QString& name : ini.childGroups()) {
        const int index = profileGroupIndex(name);
        if (index >= 0)
            groups.insert(index, name);
        else
            damage.unreadGroups.append(name);
    }
    const QVariant storedCount = ini.value(QStringLiteral("CountProfiles"));
    bool countIsNumber = false;
    const int count = storedCount.toString().toInt(&countIsNumber);
    const bool contiguous = groups.isEmpty() || groups.lastKey() == groups.size() - 1;
    if (storedCount.isValid() || !groups.isEmpty()) {
        damage.countWrong = !countIsNumber || count != groups.size() || !contiguous;
        if (damage.countWrong)
            damage.countText = storedCount.toString();
    }
    const int storedCurrent = ini.value(QStringLiteral("CurrentProfile"), 0).toInt();
    currentProfile = 0;
    clearProfiles();
    loadedProfileGroups.clear();
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        ini.beginGroup(group.value());
        auto* p = new Profile;
        p->name = ini.value(QStringLiteral("Name"), QString()).toString();
        p->dbType = Engine(ini.value(QStringLiteral("DbType"), 0).toInt());
        p->database = ini.value(QStringLiteral("Database"), QStringLiteral("postgres")).toString();
        p->sslMode = ini.value(QStringLiteral("SslMode"), QStringLiteral("prefer")).toString();
        if (!isValidSslMode(p->sslMode))
            p->sslMode = QStringLiteral("prefer");
        p->sslRootCert = ini.value(QStringLiteral("SslRootCert"), QString()).toString();
        p->connectionMethod = ini.value(QStringLiteral("ConnectionMethod"), 0).toInt();
        p->host = ini.value(QStringLiteral("Host"), QString()).toString();
        p->port = ini.value(QStringLiteral("Port"), 0).toUInt();
        p->user = ini.value(QStringLiteral("User"), QString()).toString();
        p->password = decodeStr(ini.value(QStringLiteral("Password"), QString()).toString());
        p->compression = ini.value(QStringLiteral("Compression"), false).toBool();
        p->socket = ini.value(QStringLiteral("Socket"), QString()).toString();
        p->statusCheck = ini.value(QStringLiteral("StatusCheck"), false).toBool();
        p->statusPeriod = ini.value(QStringLiteral("StatusPeriod"), 0).toUInt();
        p->profilerPort = ini.value(QStringLiteral("ProfilerPort"), 0).toUInt();
        p->networkConnections = ini.value(QStringLiteral("NetworkConnections"), false).toBool();
        p->interactPassword = ini.value(QStringLiteral("InteractPassword"), false).toBool();
        ini.endGroup();
        // The stored current index counts in the file's numbering, which gaps may shift.
        if (group.key() == storedCurrent)
            currentProfile = int(profiles.size());
        profiles.append(p);
        loadedProfileGroups.append(group.value());
    }
    damage.profilesRead = int(profiles.size());
    if (profiles.isEmpty())
        profiles.append(new Profile);
    ini.endGroup();

    // Readers index the list with currentProfile: keep it inside the list.
    if (!groups.contains(storedCurrent))
        currentProfile = std::clamp(storedCurrent, 0, int(profiles.size()) - 1);

    QFile original(settingsPath);
    const QByteArray bytes = original.open(QIODevice::ReadOnly) ? original.readAll() : QByteArray();
    damage.unparsable
        = ini.status() == QSettings::FormatError || (!bytes.isEmpty() && dropsLines(bytes));
    if (damage.unparsable)
        damage.copyPath = keepDamagedCopy(bytes);
    if (damage.any())
        qWarning("%s is damaged: %d connection profiles were read from it",
                 qUtf8Printable(QDir::toNativeSeparators(settingsPath)),
                 int(loadedProfileGroups.size()));
}

bool Settings::dropsLines(const QByteArray& bytes) const
{
    // QSettings passes over some lines it cannot parse when it reads and reports them only when
    // it writes the file again, without them. So a copy is written once, in the data directory
    // (owner-only, as the file may hold stored passwords), and asked.
    QTemporaryFile scratch(dataDir + QStringLiteral("settings-check-XXXXXX.ini"));
    if (!scratch.open() || scratch.write(bytes) != bytes.size() || !scratch.flush())
        return false;
    scratch.close();
    QSettings check(scratch.fileName(), QSettings::IniFormat);
    if (check.status() == QSettings::FormatError)
        return true;
    check.setValue(QStringLiteral("ScratchCheck"), true);
    check.sync();
    return check.status() == QSettings::FormatError;
}

QString Settings::keepDamagedCopy(const QByteArray& bytes) const
{
    // Never over an earlier copy: each may hold what a user still wants back.
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        const QString path = settingsPath + QStringLiteral(".damaged")
            + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n));
        QFile copy(path);
        // Owner-only from its creation: the file may hold stored passwords.
        if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (copy.exists())
                continue;
            break;
        }
        if (copy.write(bytes) == bytes.size() && copy.flush())
            return path;
        copy.remove();
        break;
    }
    qWarning("Cannot keep a copy of the damaged %s",
             qUtf8Printable(QDir::toNativeSeparators(settingsPath)));
    return QString();
}

void Settings::finishWrite(QSettings& ini)
{
    ini.sync();
    if (ini.status() == QSettings::AccessError) {
        qWarning("Cannot write %s", qUtf8Printable(settingsPath));
        return;
    }
    // A file that could not be parsed is still written: what was readable of it, and ours.
    if (ini.status() == QSettings::FormatError)
        qWarning("%s was damaged; what could be read of it was written anew",
                 qUtf8Printable(settingsPath));
    if (!QFile::setPermissions(settingsPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qWarning("Cannot restrict %s to its owner", qUtf8Printable(settingsPath));
}

void Settings::saveGeneral()
{
    QSettings ini(settingsPath, QSettings::IniFormat);
    ini.beginGroup(kGeneral);
    ini.setValue(QStringLiteral("Language"), language);
    ini.setValue(QStringLiteral("Theme"), theme);
    ini.setValue(QStringLiteral("CheckUpdate"), checkUpdate);
    ini.setValue(QStringLiteral("AutoOpenNewSession"), autoOpenNewSession);
    ini.setValue(QStringLiteral("AutoStart"), autoStart);
    ini.setValue(QStringLiteral("StayOnTop"), stayOnTop);
    ini.setValue(QStringLiteral("MaxLinesFlow"), maxLinesFlow);
    ini.setValue(QStringLiteral("MaxSessions"), maxSessions);
    ini.setValue(QStringLiteral("AlwaysTunneling"), alwaysTunneling);
    ini.setValue(QStringLiteral("FlowNewestFirst"), flowNewestFirst);
    ini.endGroup();
    finishWrite(ini);
}

void Settings::saveProfiles()
{
    QSettings ini(settingsPath, QSettings::IniFormat);
    ini.beginGroup(kProfiles);
    // The groups read at load go (those of deleted profiles with them) and the list's own are
    // written anew; a group that load could not read stays as the user left it.
    for (const QString& group : std::as_const(loadedProfileGroups))
        ini.remove(group);
    for (int i = 0; i < profiles.size(); ++i)
        ini.remove(profileGroup(i));
    ini.setValue(QStringLiteral("CountProfiles"), int(profiles.size()));
    ini.setValue(QStringLiteral("CurrentProfile"), currentProfile);
    for (int i = 0; i < profiles.size(); ++i) {
        const Profile* p = profiles.at(i);
        ini.beginGroup(profileGroup(i));
        ini.setValue(QStringLiteral("Name"), p->name);
        ini.setValue(QStringLiteral("DbType"), qint32(p->dbType));
        ini.setValue(QStringLiteral("ConnectionMethod"), p->connectionMethod);
        ini.setValue(QStringLiteral("Host"), p->host);
        ini.setValue(QStringLiteral("Port"), p->port);
        ini.setValue(QStringLiteral("User"), p->user);
        ini.setValue(QStringLiteral("Password"),
                     p->interactPassword ? QString() : encodeStr(p->password));
        ini.setValue(QStringLiteral("Compression"), p->compression);
        ini.setValue(QStringLiteral("Database"), p->database);
        ini.setValue(QStringLiteral("SslMode"), p->sslMode);
        ini.setValue(QStringLiteral("SslRootCert"), p->sslRootCert);
        ini.setValue(QStringLiteral("Socket"), p->socket);
        ini.setValue(QStringLiteral("StatusCheck"), p->statusCheck);
        ini.setValue(QStringLiteral("StatusPeriod"), p->statusPeriod);
        ini.setValue(QStringLiteral("ProfilerPort"), p->profilerPort);
        ini.setValue(QStringLiteral("NetworkConnections"), p->networkConnections);
        ini.setValue(QStringLiteral("InteractPassword"), p->interactPassword);
        ini.endGroup();
    }
    ini.endGroup();
    finishWrite(ini);
    loadedProfileGroups.clear();
    for (int i = 0; i < profiles.size(); ++i)
        loadedProfileGroups.append(profileGroup(i));
    // The count and the syntax are sound again; groups that could not be read are still there.
    damage.countWrong = false;
    damage.countText.clear();
    damage.unparsable = false;
}

void Settings::setCurrentProfile(int index)
{
    currentProfile = index;
}

bool Settings::existsFile() const
{
    return fileExisted;
}

Profile* Settings::current() const
{
    if (profiles.isEmpty())
        return nullptr;
    return profiles.at(std::clamp(currentProfile, 0, int(profiles.size()) - 1));
}

// Scrambling, not protection: the file format keeps it, the file's mode protects it.
QString Settings::encodeStr(const QString& text) const
{
    if (text.isEmpty())
        return QString();
    QByteArray bytes = text.toUtf8();
    const char key = char(passwordKey & 0xff);
    for (char& c : bytes)
        c = char(c ^ key);
    return QString::fromLatin1(bytes.toBase64());
}

QString Settings::decodeStr(const QString& text) const
{
    if (text.isEmpty())
        return QString();
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    const char key = char(passwordKey & 0xff);
    for (char& c : bytes)
        c = char(c ^ key);
    return QString::fromUtf8(bytes);
}
