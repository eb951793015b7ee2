#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <utility>

class QIODevice;
class QXmlStreamReader;
class Settings;
class FeatureTranslator;

// Every user-visible text by group and key, from the language files beside the program.
class languageEngine : public QObject
{
    Q_OBJECT

public:
    using Table = QMap<QString, QString>;

    // languagesDirectory replaces the "languages" folder beside the program (tests use it).
    explicit languageEngine(Settings* settings, QObject* parent = nullptr,
                            const QString& languagesDirectory = QString());

    [[nodiscard]] QList<QStringList> listLanguages() const;
    // Why no language is listed, for the user: the folder searched, the version wanted and what
    // each file found there lacked (an older version, its end, any text).
    // Empty when a language is listed.
    [[nodiscard]] QString noLanguageReason() const;
    void parsingGroup(QXmlStreamReader* reader, Table* table);

    // Lookups that yield "no_translate" for a key missing from a file that was loaded.
    [[nodiscard]] QString statistics(const QString& key) const;
    [[nodiscard]] QString sql(const QString& key) const;
    [[nodiscard]] QString flow(const QString& key) const;
    [[nodiscard]] QString session(const QString& key) const;
    [[nodiscard]] QString profiles(const QString& key) const;
    [[nodiscard]] QString sessions(const QString& key) const;
    // The same lookup on any table, for the tables without an accessor of their own.
    [[nodiscard]] static QString text(const Table& table, const QString& key);

    QList<QStringList> languages;
    QString currentLanguage;
    Settings* settings = nullptr;
    qint32 currentIndex = 0;
    QString languagesDir;
    FeatureTranslator* translator = nullptr;

    Table toolbarTexts;
    Table settingsTexts;
    Table aboutTexts;
    Table statisticsTexts;
    Table sessionsTexts;
    Table archiveTexts;
    Table flowTexts;
    Table sessionTexts;
    Table updateTexts;
    Table sqlTexts;
    Table errorTexts;
    Table connectionsTexts;
    Table compareTexts;
    Table exportTexts;

public slots:
    bool loadLanguage(QString lang);
    void changeLanguage(QString lang);

signals:
    void languageChange();

private:
    // The texts of one language file, table by table in the order of the members above.
    struct FileTexts
    {
        std::array<Table, 14> tables;
        QMap<QString, QString> translations;
    };
    // What one pass over a language file found: its header and its texts.
    struct LanguageFile
    {
        QString displayName;
        // The file declares the version of this program.
        bool compatible = false;
        // The other versions it declares.
        QStringList declared;
        FileTexts texts;
        // Why the file is not listed; empty when it is.
        QString problem;
    };
    // Reads a whole language file once; false, with the problem, when it is for another version,
    // not well-formed to its end or holds no text at all: none of a group the program reads, no
    // query tools translation.
    [[nodiscard]] bool readFile(QIODevice* file, LanguageFile* read);
    // Reads the children of the header, up to its end tag.
    static void readVersion(QXmlStreamReader* reader, LanguageFile* read);
    // The texts ("group/key") that other listed files hold and this one lacks.
    [[nodiscard]] QStringList missingTexts(const QString& fileName) const;
    // The texts of every listed file by file name, read when the list was built.
    QMap<QString, FileTexts> listedTexts;
    // Each language file left out of the list, in listing order: its name and why.
    QList<std::pair<QString, QString>> skippedFiles;
    // Why the language lang is not listed, naming its file: left out (and why) or not there.
    [[nodiscard]] QString unlistedReason(const QString& lang) const;
};

// Runs apply once now and again after every language switch, for as long as context lives: the
// views set their texts through it.
template<typename Function>
void bindTranslation(languageEngine* le, QObject* context, Function apply)
{
    QObject::connect(le, &languageEngine::languageChange, context, apply);
    apply();
}
