#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// The server kinds a profile can name. The numbers are the ones settings.ini and the archive store;
// Percona is kept only as a stored value with its own icon and otherwise speaks the MySQL protocol.
enum class Engine : qint32 { MySQL = 0, MariaDB = 1, Percona = 2, PostgreSQL = 3 };
// The largest number an engine has; a stored number beyond it names no engine.
constexpr Engine kLastEngine = Engine::PostgreSQL;

// One connection profile: a plain value record. Whoever needs a profile beyond the moment copies
// it.
struct Profile
{
    QString name = QStringLiteral("Unknown");
    // Stored in settings.ini as its number; a number no engine has is damage and reads as MySQL.
    Engine dbType = Engine::MySQL;
    // 0 TCP/IP, 1 local socket (kLastConnectionMethod); a stored number beyond reads as TCP/IP.
    qint32 connectionMethod = 0;
    QString host = QStringLiteral("127.0.0.1");
    quint32 port = 3306;
    QString user = QStringLiteral("root");
    QString password;
    bool compression = false;
    QString socket = QStringLiteral("MySQL");
    bool statusCheck = true;
    quint32 statusPeriod = 3;
    quint32 profilerPort = 4040;
    bool networkConnections = false;
    bool interactPassword = false;
    QString database = QStringLiteral("postgres");
    QString sslMode = QStringLiteral("prefer");
    QString sslRootCert;

    [[nodiscard]] Engine engine() const { return dbType; }
    [[nodiscard]] bool isPostgres() const { return dbType == Engine::PostgreSQL; }

    bool operator==(const Profile& other) const = default;
};

// The largest connection method there is: 1, a local socket or named pipe.
constexpr qint32 kLastConnectionMethod = 1;

// Ports travel as 16 bits on the wire; a stored value above this is refused where it is used.
constexpr quint32 kMaxPort = 65535;
// The longest texts a profile keeps, each beyond what any server or the system accepts for it: a
// DNS name has at most 253 characters and the servers keep host names of at most 255; user and
// database names are identifiers of at most 128 characters (PostgreSQL cuts them at 63 bytes);
// paths end at the system's 4096 bytes. A stored text beyond its limit is damage, never a value
// to lay out or send.
constexpr qsizetype kMaxHostLength = 255;
constexpr qsizetype kMaxIdentifierLength = 128;
constexpr qsizetype kMaxPathLength = 4096;
// A password, counted in characters (UTF-16 units) by the profiles dialog and the store alike, so
// that whatever the dialog takes reads back whole: the most a line edit has ever taken, so every
// password an older version saved still reads. (A PostgreSQL server refuses one of more than
// 65535 UTF-8 bytes as it refuses any wrong password.)
constexpr qsizetype kMaxPasswordLength = 32767;
// A profile's own name is shown in lists and titles; nobody names one longer than this.
constexpr qsizetype kMaxProfileNameLength = 255;
[[nodiscard]] bool isValidPort(quint32 port);
// The six PostgreSQL SSL mode words, compared case-sensitively.
[[nodiscard]] bool isValidSslMode(const QString& mode);

// How a stored text of a key of settings.ini is read. Whatever cannot be read as its rule says is
// damage: it is told, the file is copied as found before a save, and the key reads as it does
// when the file lacks it, which never widens what the program does (a damaged flag never opens
// the proxy to the network).
enum class SettingsRule {
    // Any text, numbers by Qt's conversion (not a number reads as 0); never damage. For the
    // language name and the two list lengths, which the settings dialog bounds.
    Any,
    // In any case: "true", "1", "yes" or "on" for on; "false", "0", "no", "off" or the empty
    // text for off.
    Flag,
    // Exactly one of the key's words, compared case-sensitively.
    Word,
    // A text of at most `limit` characters.
    Text,
    // Decimal digits only, at most `limit`: an enumeration (engine, connection method) or a port.
    Number,
    // The scrambled form (Settings::encodeStr) of a text of at most kMaxPasswordLength
    // characters; written empty for a profile that asks for its password at every connection.
    Password,
};

// One key of settings.ini as the file holds it.
struct SettingsKey
{
    // "General", or the group name every profile group begins with ("Profile") for a key of each.
    QString group;
    QString name;
    SettingsRule rule = SettingsRule::Any;
    // What the key reads as when it is missing or damaged, spelled as the file holds it.
    QString missing;
    // The longest text (Text, Password: of the stored form) or the largest number (Number).
    quint64 limit = 0;
    // The words a Word keeps.
    QStringList words;
};

// Every key of settings.ini, in the order a load reads them: the general keys, then those of a
// profile group.
[[nodiscard]] QList<SettingsKey> settingsKeys();

// What the last load found wrong in settings.ini, for the user to be told. Nothing of it was
// thrown away: every profile group that could be read became a profile, the groups that could not
// stay in the file as they are, and a file whose lines could not all be parsed was copied first.
struct SettingsDamage
{
    // The file's syntax was broken: saving it rewrites only what could be parsed.
    bool unparsable = false;
    // The stored "CountProfiles" text when it disagreed with the profile groups in the file.
    QString countText;
    bool countWrong = false;
    // Values that could not be used as they were stored: not UTF-8, a flag that is no flag's text
    // (SettingsRule::Flag), a word or number outside its list or range, a text longer than its
    // limit, each as its group and key ("Profile1/Port"). The key keeps the value a missing key
    // gives, so a port reads as 0, which no server listens on, and a flag as what a missing one
    // reads as.
    QStringList damagedValues;
    // Subgroups of "Profiles" whose names are no profile group ("Profile" and an index).
    QStringList unreadGroups;
    // Where the file as it was found was copied before anything could rewrite it; empty when no
    // copy was needed or it could not be made. A copy holding the same bytes is used again.
    QString copyPath;
    // Profiles read from the file: the first this many of the list.
    int profilesRead = 0;
    // Keys of a hand-written "[General]" section (as "General/AutoStart") that the program's own
    // "[%General]" section sets to another value: the hand-written value is not used. Not damage,
    // but the user who wrote it must be told.
    QStringList shadowedGeneral;

    // Something of the file could not be used as it was stored.
    [[nodiscard]] bool damaged() const
    {
        return unparsable || countWrong || !unreadGroups.isEmpty() || !damagedValues.isEmpty();
    }
    // Something of the file is to be told: damage, or hand-written values not used.
    [[nodiscard]] bool any() const { return damaged() || !shadowedGeneral.isEmpty(); }
};

// The program's one store of configuration: general options and connection profiles, kept in
// settings.ini in the per-user data directory.
class Settings : public QObject
{
    Q_OBJECT

public:
    explicit Settings(QObject* parent = nullptr);
    ~Settings() override;

    void load();
    // Each save writes only what differs from the file, so a start that changed no setting leaves
    // the file and its mode as they are. A file the user made read-only is never replaced. False
    // when the file could not be written; writeError says why.
    [[nodiscard]] bool saveGeneral();
    [[nodiscard]] bool saveProfiles();
    void setCurrentProfile(int index);
    [[nodiscard]] bool existsFile() const;
    // The profile at currentProfile; load keeps the index inside the list.
    [[nodiscard]] Profile* current() const;

    [[nodiscard]] QString encodeStr(const QString& text) const;
    [[nodiscard]] QString decodeStr(const QString& text) const;

    QString language;
    QString theme;
    bool autoOpenNewSession = false;
    bool checkUpdate = true;
    bool stayOnTop = false;
    qint32 maxLinesFlow = 300;
    qint32 maxSessions = 100;
    bool alwaysTunneling = false;
    bool flowNewestFirst = true;
    QString dataDir;
    bool autoStart = true;
    qint32 passwordKey = 0x3e9a4f2;
    QString settingsPath;
    bool fileExisted = false;
    qint32 currentProfile = 0;
    QList<Profile*> profiles;
    // What the last load found damaged; empty when the file was sound.
    SettingsDamage damage;
    // Why the last save could not write settings.ini, naming the file; empty after a good save.
    QString writeError;

signals:
    void changeLanguage(QString lang);

private:
    void clearProfiles();
    // Whether QSettings would drop lines of these file bytes that it cannot parse.
    [[nodiscard]] bool dropsLines(const QByteArray& bytes) const;
    // Keeps the file as found beside it before a rewrite drops the lines that could not be parsed.
    [[nodiscard]] QString keepDamagedCopy(const QByteArray& bytes) const;
    // settings.ini may hold a stored password: keep it owner-only after every write.
    [[nodiscard]] bool finishWrite(class QSettings& ini);
    // Why settings.ini must not be written ("" when it may): the user made it read-only, or this
    // user may not write it. Judged before anything is written.
    [[nodiscard]] QString readOnlyReason() const;
    // Keeps why a save failed in writeError, says it on stderr and returns false.
    [[nodiscard]] bool refuseWrite(const QString& reason);
    // What the file system says about writing settings.ini, as QSettings only tells that it failed.
    [[nodiscard]] QString writeFailureReason() const;
    // Notes the lines of the file that are not UTF-8 text, which QSettings reads with bytes lost.
    void findUndecodableLines(const QByteArray& bytes);

    // The profile groups the last load read: a save replaces exactly these and its own, and
    // leaves every other entry of "Profiles" alone.
    QStringList loadedProfileGroups;
};

Q_DECLARE_METATYPE(Profile)
