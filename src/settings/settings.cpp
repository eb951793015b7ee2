#include "settings/settings.h"

#include "settings/privatefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kGeneral = QStringLiteral("General");
const QString kProfiles = QStringLiteral("Profiles");
// Keys of "Profiles" beside the profile groups, and the name every profile group begins with.
const QString kCountProfiles = QStringLiteral("CountProfiles");
const QString kCurrentProfile = QStringLiteral("CurrentProfile");
const QString kProfileGroupPrefix = QStringLiteral("Profile");

// Copies of damaged files kept beside settings.ini before one more is refused; each stands for a
// start that found the file broken, so more than this means something else is wrong.
constexpr int kMaxDamagedCopies = 100;
// A key or section is named to the user by at most this many bytes of it.
constexpr qsizetype kMaxNameShown = 64;

const QStringList kThemes
    = {QStringLiteral("system"), QStringLiteral("light"), QStringLiteral("dark")};
const QStringList kSslModes
    = {QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
       QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// The members a key can stand for, by their type; an engine is stored as its number.
template<class Owner>
using Member = std::variant<QString Owner::*, bool Owner::*, qint32 Owner::*, quint32 Owner::*,
                            Engine Owner::*>;

// One key of settings.ini: its name in its group, the member it is read into and written from,
// what it reads as when the file lacks it, and how a stored value is judged (SettingsRule).
template<class Owner>
struct IniKey
{
    QLatin1String name;
    Member<Owner> member;
    QVariant missing;
    SettingsRule rule = SettingsRule::Any;
    // The longest text (Text, Password) or the largest number (Number).
    quint64 limit = 0;
    // The words a Word keeps.
    const QStringList* words = nullptr;
};

// The group "General", in the order the keys are read and written. A limit outside what the
// settings dialog offers is no damage: it shows there as its nearest bound.
const IniKey<Settings> kGeneralKeys[] = {
    {QLatin1String("Language"), &Settings::language, QStringLiteral("english")},
    {QLatin1String("Theme"), &Settings::theme, QStringLiteral("system"), SettingsRule::Word, 0,
     &kThemes},
    {QLatin1String("CheckUpdate"), &Settings::checkUpdate, true, SettingsRule::Flag},
    {QLatin1String("AutoOpenNewSession"), &Settings::autoOpenNewSession, false, SettingsRule::Flag},
    {QLatin1String("AutoStart"), &Settings::autoStart, true, SettingsRule::Flag},
    {QLatin1String("StayOnTop"), &Settings::stayOnTop, false, SettingsRule::Flag},
    {QLatin1String("MaxLinesFlow"), &Settings::maxLinesFlow, 300},
    {QLatin1String("MaxSessions"), &Settings::maxSessions, 100},
    {QLatin1String("AlwaysTunneling"), &Settings::alwaysTunneling, false, SettingsRule::Flag},
    {QLatin1String("FlowNewestFirst"), &Settings::flowNewestFirst, true, SettingsRule::Flag},
};

// The stored form of a password is Base64 of its UTF-8 bytes (at most three a character), four
// characters for every three bytes: a longer one is refused before it is decoded.
constexpr quint64 kMaxStoredPasswordLength = (quint64(kMaxPasswordLength) * 3 + 2) / 3 * 4;

// The keys of a profile group, in the order they are read, which is the order their damage is
// told in. A missing key reads as given here, not always as a new profile's value: a group
// holds every key once it was saved, so a missing one was lost and is not made up.
const IniKey<Profile> kProfileKeys[] = {
    {QLatin1String("Name"), &Profile::name, QString(), SettingsRule::Text, kMaxProfileNameLength},
    // A number no engine has would be shown and used as MySQL: damage like any other.
    {QLatin1String("DbType"), &Profile::dbType, quint32(0), SettingsRule::Number,
     quint64(kLastEngine)},
    {QLatin1String("Database"), &Profile::database, QStringLiteral("postgres"), SettingsRule::Text,
     kMaxIdentifierLength},
    {QLatin1String("SslMode"), &Profile::sslMode, QStringLiteral("prefer"), SettingsRule::Word, 0,
     &kSslModes},
    {QLatin1String("SslRootCert"), &Profile::sslRootCert, QString(), SettingsRule::Text,
     kMaxPathLength},
    // Only the methods there are: any other number (99, -1) would name a socket on the start page
    // while every connection uses TCP/IP.
    {QLatin1String("ConnectionMethod"), &Profile::connectionMethod, quint32(0),
     SettingsRule::Number, quint64(kLastConnectionMethod)},
    {QLatin1String("Host"), &Profile::host, QString(), SettingsRule::Text, kMaxHostLength},
    {QLatin1String("Port"), &Profile::port, quint32(0), SettingsRule::Number, kMaxPort},
    {QLatin1String("User"), &Profile::user, QString(), SettingsRule::Text, kMaxIdentifierLength},
    {QLatin1String("Password"), &Profile::password, QString(), SettingsRule::Password,
     kMaxStoredPasswordLength},
    {QLatin1String("Compression"), &Profile::compression, false, SettingsRule::Flag},
    {QLatin1String("Socket"), &Profile::socket, QString(), SettingsRule::Text, kMaxPathLength},
    {QLatin1String("StatusCheck"), &Profile::statusCheck, false, SettingsRule::Flag},
    {QLatin1String("StatusPeriod"), &Profile::statusPeriod, quint32(0), SettingsRule::Number,
     std::numeric_limits<quint32>::max()},
    {QLatin1String("ProfilerPort"), &Profile::profilerPort, quint32(0), SettingsRule::Number,
     kMaxPort},
    // A flag, not Qt's conversion to bool, which reads "no", "off" and any text but "false" as
    // true: that would open the proxy to every host.
    {QLatin1String("NetworkConnections"), &Profile::networkConnections, false, SettingsRule::Flag},
    {QLatin1String("InteractPassword"), &Profile::interactPassword, false, SettingsRule::Flag},
};

// The texts a flag is read from, compared in any case. "true", "false", "1", "0" and the empty
// text read as Qt has always read them; "yes", "on", "no" and "off" by their meaning, where Qt's
// own conversion turned every text but "", "0" and "false" on.
const std::array<QLatin1String, 4> kFlagOn
    = {QLatin1String("true"), QLatin1String("1"), QLatin1String("yes"), QLatin1String("on")};
const std::array<QLatin1String, 5> kFlagOff
    = {QLatin1String("false"), QLatin1String("0"), QLatin1String("no"), QLatin1String("off"),
       QLatin1String("")};

// What a stored flag reads as; nothing when it is no flag (another text, or a list the file held
// as a text with commas).
std::optional<bool> readFlag(const QVariant& stored)
{
    // What this process set before is still its own type in QSettings' cache.
    if (stored.typeId() == QMetaType::Bool)
        return qvariant_cast<bool>(stored);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = stored.toString();
    const auto is
        = [&text](QLatin1String word) { return text.compare(word, Qt::CaseInsensitive) == 0; };
    if (std::any_of(kFlagOn.cbegin(), kFlagOn.cend(), is))
        return true;
    if (std::any_of(kFlagOff.cbegin(), kFlagOff.cend(), is))
        return false;
    return std::nullopt;
}

// The stored value of a key of "General". QSettings writes the group as "[%General]" and reads a
// hand-written "[General]" section as keys outside any group: those are read where the group
// lacks the key.
QVariant generalValue(const QSettings& ini, const QString& name)
{
    const QVariant inGroup = ini.value(kGeneral + QLatin1Char('/') + name);
    return inGroup.isValid() ? inGroup : ini.value(name);
}

// The value a stored value of a key reads as, judged by its rule; damaged is set when the stored
// value could not be used. A damaged value reads as a missing one.
template<class Owner>
QVariant readKey(const QVariant& stored, const IniKey<Owner>& key, const Settings& settings,
                 bool* damaged)
{
    if (!stored.isValid())
        return key.missing;
    const auto damage = [&] {
        *damaged = true;
        return key.missing;
    };
    switch (key.rule) {
    case SettingsRule::Any:
        return stored;
    case SettingsRule::Flag:
        if (const std::optional<bool> flag = readFlag(stored))
            return *flag;
        return damage();
    case SettingsRule::Word:
        if (key.words->contains(stored.toString(), Qt::CaseSensitive))
            return stored.toString();
        return damage();
    case SettingsRule::Text:
        if (quint64(stored.toString().size()) > key.limit)
            return damage();
        return stored.toString();
    case SettingsRule::Password: {
        if (quint64(stored.toString().size()) > key.limit)
            return damage();
        // Decoded, the password must fit the profiles dialog's field, which would cut it.
        const QString plain = settings.decodeStr(stored.toString());
        if (plain.size() > kMaxPasswordLength)
            return damage();
        return plain;
    }
    case SettingsRule::Number: {
        bool ok = false;
        const QString digits = stored.toString();
        const qulonglong value = digits.toULongLong(&ok);
        const bool onlyDigits = std::all_of(digits.cbegin(), digits.cend(),
                                            [](QChar c) { return c >= u'0' && c <= u'9'; });
        // Digits only and within the limit: a plain conversion makes 4294967297 port 1 and -1 or
        // "abc" port 0, each a port the user never chose.
        if (!ok || !onlyDigits || value > key.limit)
            return damage();
        return quint32(value);
    }
    }
    return key.missing;
}

// Stores a value read for a key in its member, converted to the member's type.
template<class Owner>
void assignKey(Owner& owner, const IniKey<Owner>& key, const QVariant& value)
{
    std::visit(
        [&](auto member) {
            using Type = std::remove_reference_t<decltype(owner.*member)>;
            if constexpr (std::is_same_v<Type, QString>)
                owner.*member = value.toString();
            else if constexpr (std::is_same_v<Type, bool>)
                owner.*member = value.toBool();
            else if constexpr (std::is_same_v<Type, quint32>)
                owner.*member = value.toUInt();
            else if constexpr (std::is_same_v<Type, Engine>)
                owner.*member = Engine(value.toInt());
            else if constexpr (std::is_same_v<Type, qint32>)
                owner.*member = value.toInt();
            else
                static_assert(sizeof(Type) == 0, "a member type that no key can be read into");
        },
        key.member);
}

// A member's value as it is written, with the type of the member (an engine as its number).
template<class Owner>
QVariant keyValue(const Owner& owner, const IniKey<Owner>& key)
{
    return std::visit(
        [&](auto member) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(owner.*member)>, Engine>)
                return QVariant(qint32(owner.*member));
            else
                return QVariant(owner.*member);
        },
        key.member);
}

// Reads every key of a table into owner, each from the value storedValue gives for its name. A
// value that could not be used is named in damaged by its group and key ("Profile1/Port").
template<class Owner, std::size_t N, class StoredValue>
void readKeys(const StoredValue& storedValue, const IniKey<Owner> (&keys)[N], Owner& owner,
              const Settings& settings, const QString& group, QStringList& damaged)
{
    for (const IniKey<Owner>& key : keys) {
        bool unusable = false;
        const QVariant value = readKey(storedValue(key.name), key, settings, &unusable);
        if (unusable)
            damaged.append(group + QLatin1Char('/') + key.name);
        assignKey(owner, key, value);
    }
}

// Writes a profile's values into the group ini is in.
void writeProfile(QSettings& ini, const Profile& profile, const Settings& settings)
{
    for (const IniKey<Profile>& key : kProfileKeys) {
        QVariant value = keyValue(profile, key);
        if (key.rule == SettingsRule::Password)
            value = profile.interactPassword ? QString() : settings.encodeStr(value.toString());
        ini.setValue(key.name, value);
    }
}

// Whether a key of "General" must be set: the file would read otherwise (another stored text, or
// a missing key whose default is another value). So saving settings that did not change leaves an
// existing file untouched; a new file gets every key.
bool differs(const QSettings& ini, const IniKey<Settings>& key, const QVariant& value,
             bool fileExists)
{
    const QVariant stored = generalValue(ini, key.name);
    if (!stored.isValid())
        return !fileExists || key.missing != value;
    // A flag spelled as the user spelled it ("0", "Yes") stays as long as it reads the same.
    if (key.rule == SettingsRule::Flag)
        return readFlag(stored) != readFlag(value);
    // As read from the file a value is a text; one this process set before is still its own type
    // in QSettings' cache. A list (a text with commas) reads back otherwise than it was set.
    return stored.typeId() == QMetaType::QStringList || stored.toString() != value.toString();
}

// Whether two stored texts of a key read as the same value: a flag by its meaning ("0" and
// "false"), anything else by its text.
bool readTheSame(const IniKey<Settings>& key, const QVariant& a, const QVariant& b)
{
    if (key.rule == SettingsRule::Flag)
        return readFlag(a) == readFlag(b);
    return a.toString() == b.toString();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Bytes written beside settings.ini to learn why it could not be written: more than the file
// itself needs, so that a disk or a size limit that refused the file refuses these too.
constexpr qint64 kWriteProbeSlack = 64 * 1024;

// Symbolic links followed from settings.ini to the file a save replaces, as QSaveFile follows
// them; the system itself gives up after 40.
constexpr int kMaxLinkDepth = 127;

// The file a save of path replaces: path itself, or the file its symbolic links lead to. QSaveFile
// writes a new file in that file's folder and renames it over the file.
QString replacedFile(const QString& path)
{
    QFileInfo file(path);
    for (int depth = 0; depth < kMaxLinkDepth && file.isSymLink(); ++depth)
        file.setFile(file.symLinkTarget());
    return file.isSymLink() ? QFileInfo(path).absoluteFilePath() : file.absoluteFilePath();
}

// A user as the system names it: "ann (uid 1000)", or "uid 1000" without an account.
QString userName(uid_t uid)
{
    struct passwd entry = {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buffer {};
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QStringLiteral("%1 (uid %2)").arg(QFile::decodeName(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

QString profileGroup(int index)
{
    return kProfileGroupPrefix + QString::number(index);
}

// The index of a profile group's name, exactly as profileGroup writes it ("Profile" and a decimal
// number without leading zeros); -1 for any other name.
int profileGroupIndex(const QString& name)
{
    if (!name.startsWith(kProfileGroupPrefix))
        return -1;
    const QStringView digits = QStringView(name).mid(kProfileGroupPrefix.size());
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
    QString problem;
    if (!makePrivateFolder(path, &problem))
        qWarning("Cannot create the data directory %s: %s", qUtf8Printable(path),
                 qUtf8Printable(problem));
}

} // namespace

bool isValidPort(quint32 port)
{
    return port <= kMaxPort;
}

bool isValidSslMode(const QString& mode)
{
    return kSslModes.contains(mode, Qt::CaseSensitive);
}

QList<SettingsKey> settingsKeys()
{
    QList<SettingsKey> keys;
    const auto describe = [&keys](const QString& group, const auto& table) {
        for (const auto& key : table)
            keys.append({group, key.name, key.rule, key.missing.toString(), key.limit,
                         key.words ? *key.words : QStringList()});
    };
    describe(kGeneral, kGeneralKeys);
    describe(kProfileGroupPrefix, kProfileKeys);
    return keys;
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

    damage = SettingsDamage();
    readKeys([&ini](const QString& name) { return generalValue(ini, name); }, kGeneralKeys, *this,
             *this, kGeneral, damage.damagedValues);
    for (const IniKey<Settings>& key : kGeneralKeys) {
        const QVariant own = ini.value(kGeneral + QLatin1Char('/') + key.name);
        const QVariant handWritten = ini.value(key.name);
        if (own.isValid() && handWritten.isValid() && !readTheSame(key, own, handWritten))
            damage.shadowedGeneral.append(kGeneral + QLatin1Char('/') + key.name);
    }

    ini.beginGroup(kProfiles);
    // The profiles are the profile groups in the file, in the order of their indices; the stored
    // count only says how many there should be. A count that was edited, cut off or lost must
    // not make profiles vanish (the next save would delete their groups) or appear from nothing.
    QMap<int, QString> groups;
    for (const QString& name : ini.childGroups()) {
        const int index = profileGroupIndex(name);
        if (index >= 0)
            groups.insert(index, name);
        else
            damage.unreadGroups.append(name);
    }
    const QVariant storedCount = ini.value(kCountProfiles);
    bool countIsNumber = false;
    const int count = storedCount.toString().toInt(&countIsNumber);
    const bool contiguous = groups.isEmpty() || groups.lastKey() == groups.size() - 1;
    if (storedCount.isValid() || !groups.isEmpty()) {
        damage.countWrong = !countIsNumber || count != groups.size() || !contiguous;
        if (damage.countWrong)
            damage.countText = storedCount.toString();
    }
    const int storedCurrent = ini.value(kCurrentProfile, 0).toInt();
    currentProfile = 0;
    clearProfiles();
    loadedProfileGroups.clear();
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        ini.beginGroup(group.value());
        auto* p = new Profile;
        readKeys([&ini](const QString& name) { return ini.value(name); }, kProfileKeys, *p, *this,
                 group.value(), damage.damagedValues);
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
    findUndecodableLines(bytes);
    damage.damagedValues.removeDuplicates();
    // The next save writes these as they were read, and what could not be read is lost from the
    // file: keep the file as it was first.
    if (damage.unparsable || !damage.damagedValues.isEmpty())
        damage.copyPath = keepDamagedCopy(bytes);
    if (damage.damaged())
        qWarning("%s is damaged: %d connection profiles were read from it",
                 qUtf8Printable(QDir::toNativeSeparators(settingsPath)),
                 int(loadedProfileGroups.size()));
}

void Settings::findUndecodableLines(const QByteArray& bytes)
{
    // QSettings reads the file as UTF-8 and drops what does not decode: "caf\xE9" reads as "caf".
    // Such a line is named by its section and key as the file spells them.
    QString section;
    const QByteArrayView all(bytes);
    for (qsizetype start = 0; start < all.size();) {
        qsizetype end = all.indexOf('\n', start);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(start, end - start);
        start = end + 1;
        const QByteArrayView trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            qsizetype close = trimmed.indexOf(']');
            if (close < 0)
                close = trimmed.size();
            section = QString::fromUtf8(trimmed.sliced(1, std::min(close - 1, kMaxNameShown)));
            if (section.startsWith(QLatin1Char('%')))
                section.remove(0, 1);
        }
        // Stateless: a sequence cut by the end of the line is an error, not one to be continued.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoder decodes, and finds errors, when its result is taken.
        const QString decoded = utf8(line);
        if (!utf8.hasError())
            continue;
        qsizetype equals = trimmed.indexOf('=');
        if (equals < 0)
            equals = trimmed.size();
        QString key = QString::fromUtf8(trimmed.first(std::min(equals, kMaxNameShown))).trimmed();
        key.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (section != kProfiles)
            key.prepend(section + QLatin1Char('/'));
        damage.damagedValues.append(key);
    }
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
    // Never over an earlier copy: each may hold what a user still wants back. A file that is not
    // rewritten stays damaged from start to start, and its copy is made once.
    for (int n = 1; n <= kMaxDamagedCopies; ++n) {
        const QString path = settingsPath + QStringLiteral(".damaged")
            + (n == 1 ? QString() : QLatin1Char('-') + QString::number(n));
        QFile copy(path);
        if (copy.exists()) {
            if (copy.size() == bytes.size() && copy.open(QIODevice::ReadOnly)
                && copy.readAll() == bytes)
                return path;
            continue;
        }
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

bool Settings::refuseWrite(const QString& reason)
{
    writeError = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(settingsPath), reason);
    qWarning("Cannot write %s", qUtf8Printable(writeError));
    return false;
}

QString Settings::readOnlyReason() const
{
    // QSettings replaces the file through a new one in its folder, which needs only the folder's
    // permission, and root passes every permission check: a file the user made read-only would
    // be replaced all the same. Its own mode says what the user wants.
    const QByteArray path = QFile::encodeName(settingsPath);
    struct stat st = {};
    if (::stat(path.constData(), &st) != 0)
        return QString();
    // The new file is this user's: another user's file, which settings.ini may be or lead to, is
    // never replaced, whatever its folder lets others do. Its owner keeps what it holds, and no
    // stored password of ours lands where that user chose.
    if (st.st_uid != ::geteuid()) {
        const QString target = replacedFile(settingsPath);
        const QString file = target == QFileInfo(settingsPath).absoluteFilePath()
            ? QStringLiteral("the file")
            : QDir::toNativeSeparators(target) + QStringLiteral(", where it leads,");
        return QStringLiteral("%1 belongs to %2, not to this user, and is not replaced")
            .arg(file, userName(st.st_uid));
    }
    // Asked with the effective user, the one whose rights the save has.
    if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0)
        return systemError(errno);
    if ((st.st_mode & S_IWUSR) == 0)
        return systemError(EACCES);
    return QString();
}

bool Settings::finishWrite(QSettings& ini)
{
    ini.sync();
    if (ini.status() == QSettings::AccessError)
        return refuseWrite(writeFailureReason());
    writeError.clear();
    // A file that could not be parsed is still written: what was readable of it, and ours.
    // QSettings tells a section's error only to the object that parses it first, which may have
    // been the load's.
    if (ini.status() == QSettings::FormatError || damage.unparsable) {
        qWarning("%s was damaged; what could be read of it was written anew",
                 qUtf8Printable(settingsPath));
        damage.unparsable = false;
    }
    if (QFileInfo::exists(settingsPath)
        && !QFile::setPermissions(settingsPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        qWarning("Cannot restrict %s to its owner", qUtf8Printable(settingsPath));
    return true;
}

QString Settings::writeFailureReason() const
{
    // QSettings opens the file for writing, then replaces it through a new file in the folder of
    // the file that settings.ini is or leads to, and fills it: the first of these that fails is
    // the reason (a full disk or a file size limit refuses the filling). None of the attempts
    // changes anything.
    QFile file(settingsPath);
    if (file.exists() && !file.open(QIODevice::WriteOnly | QIODevice::Append))
        return file.errorString();
    const QString folder = QFileInfo(replacedFile(settingsPath)).absolutePath();
    // The data directory is in the file's own name; another folder is named with its reason.
    const auto inFolder = [&](const QString& reason) {
        return QDir(folder) == QDir(dataDir)
            ? reason
            : QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), reason);
    };
    // Created with the system call itself: its error is the system's own reason.
    QByteArray probeName = QFile::encodeName(folder + QStringLiteral("/settings-write-XXXXXX"));
    const int probe = ::mkostemp(probeName.data(), O_CLOEXEC);
    if (probe < 0)
        return inFolder(systemError(errno));
    const auto removeProbe = qScopeGuard([&] {
        ::close(probe);
        ::unlink(probeName.constData());
    });
    const QByteArray filler(file.size() + kWriteProbeSlack, '\n');
    for (qsizetype done = 0; done < filler.size();) {
        const ssize_t n
            = ::write(probe, filler.constData() + done, std::size_t(filler.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return inFolder(systemError(n < 0 ? errno : ENOSPC));
        done += n;
    }
    return QStringLiteral("the file could not be replaced");
}

bool Settings::saveGeneral()
{
    QSettings ini(settingsPath, QSettings::IniFormat);
    const bool exists = QFileInfo::exists(settingsPath);
    QList<std::pair<QLatin1String, QVariant>> changed;
    for (const IniKey<Settings>& key : kGeneralKeys) {
        const QVariant value = keyValue(*this, key);
        if (differs(ini, key, value, exists))
            changed.append({key.name, value});
    }
    // Nothing to write: neither the file nor its mode changes.
    if (changed.isEmpty()) {
        writeError.clear();
        return true;
    }
    if (const QString reason = readOnlyReason(); !reason.isEmpty())
        return refuseWrite(reason);
    // Always into the program's own "[%General]", which is read before a hand-written section.
    // A hand-written value of a key set here is replaced by the user's new choice: left in the
    // file it would be told as not used at every start.
    for (const auto& [key, value] : std::as_const(changed))
        ini.remove(key);
    ini.beginGroup(kGeneral);
    for (const auto& [key, value] : std::as_const(changed))
        ini.setValue(key, value);
    ini.endGroup();
    return finishWrite(ini);
}

bool Settings::saveProfiles()
{
    if (const QString reason = readOnlyReason(); !reason.isEmpty())
        return refuseWrite(reason);
    QSettings ini(settingsPath, QSettings::IniFormat);
    ini.beginGroup(kProfiles);
    // The groups read at load go (those of deleted profiles with them) and the list's own are
    // written anew; a group that load could not read stays as the user left it.
    for (const QString& group : std::as_const(loadedProfileGroups))
        ini.remove(group);
    for (int i = 0; i < profiles.size(); ++i)
        ini.remove(profileGroup(i));
    ini.setValue(kCountProfiles, int(profiles.size()));
    ini.setValue(kCurrentProfile, currentProfile);
    for (int i = 0; i < profiles.size(); ++i) {
        ini.beginGroup(profileGroup(i));
        writeProfile(ini, *profiles.at(i), *this);
        ini.endGroup();
    }
    ini.endGroup();
    if (!finishWrite(ini))
        return false;
    loadedProfileGroups.clear();
    for (int i = 0; i < profiles.size(); ++i)
        loadedProfileGroups.append(profileGroup(i));
    // The count and the syntax are sound again; groups that could not be read are still there.
    damage.countWrong = false;
    damage.countText.clear();
    damage.unparsable = false;
    damage.damagedValues.clear();
    return true;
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
