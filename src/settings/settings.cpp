#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kProfiles = QStringLiteral("Profiles");

QString profileGroup(int index)
{
    return QStringLiteral("Profile") + QString::number(index);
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
    // A hand-edited count may be negative or huge: clamp it instead of allocating for it.
    const int count
        = std::clamp(ini.value(QStringLiteral("CountProfiles"), 0).toInt(), 0, kMaxProfiles);
    currentProfile = ini.value(QStringLiteral("CurrentProfile"), 0).toInt();
    clearProfiles();
    for (int i = 0; i < count; ++i) {
        ini.beginGroup(profileGroup(i));
        auto* p = new Profile;
        p->name = ini.value(QStringLiteral("Name"), QString()).toString();
        p->dbType = ini.value(QStringLiteral("DbType"), 0).toInt();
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
        profiles.append(p);
    }
    if (profiles.isEmpty())
        profiles.append(new Profile);
    ini.endGroup();

    // Readers index the list with currentProfile: keep it inside the list.
    currentProfile = std::clamp(currentProfile, 0, int(profiles.size()) - 1);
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
    ini.remove(QString()); // everything inside the group, subgroups of deleted profiles too
    ini.setValue(QStringLiteral("CountProfiles"), int(profiles.size()));
    ini.setValue(QStringLiteral("CurrentProfile"), currentProfile);
    for (int i = 0; i < profiles.size(); ++i) {
        const Profile* p = profiles.at(i);
        ini.beginGroup(profileGroup(i));
        ini.setValue(QStringLiteral("Name"), p->name);
        ini.setValue(QStringLiteral("DbType"), p->dbType);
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
