#include "settings/languageengine.h"

#include "settings/settings.h"
#include "settings/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>

// Answers Qt's tr() for the classes whose texts are written in English in the code, from the
// language file's "query_tools" group.
class FeatureTranslator : public QTranslator
{
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
    bool isEmpty() const override;

    QMap<QString, QString> translations;
};

QString FeatureTranslator::translate(const char* context, const char* sourceText,
                                     const char* /*disambiguation*/, int /*n*/) const
{
    static const QList<QByteArray> contexts
        = {"SqlWidget",         "MainWindow",          "IndexAnalyzer",         "ResponseWidget",
           "IndexAnalyzerPage", "ProfilerStartWidget", "ResponseExplainWidget", "GraphStatistics",
           "PlotterMoved"};
    if (!context || !sourceText || !contexts.contains(QByteArray(context)))
        return QString();
    const auto it = translations.constFind(QString::fromUtf8(sourceText));
    return it == translations.constEnd() ? QString() : *it;
}

bool FeatureTranslator::isEmpty() const
{
    return translations.isEmpty();
}

namespace {

const QString kNoTranslate = QStringLiteral("no_translate");

// The engine's tables and, at the same index, the group of the language file that fills each
// (as errors name it); "twin_view" and "data_view" fill the session table too.
const std::array<languageEngine::Table languageEngine::*, 14> kTableMembers
    = {&languageEngine::toolbarTexts,  &languageEngine::settingsTexts,
       &languageEngine::aboutTexts,    &languageEngine::statisticsTexts,
       &languageEngine::sessionsTexts, &languageEngine::archiveTexts,
       &languageEngine::flowTexts,     &languageEngine::sessionTexts,
       &languageEngine::updateTexts,   &languageEngine::sqlTexts,
       &languageEngine::errorTexts,    &languageEngine::connectionsTexts,
       &languageEngine::compareTexts,  &languageEngine::exportTexts};
constexpr std::array<const char*, 14> kTableGroups
    = {"toolbar",      "settings_view",    "about_view",   "statistics_view", "sessions_view",
       "archive_view", "flow_view",        "session_view", "update_view",     "sql_view",
       "errors",       "connections_view", "compare_view", "export_view"};

// The index in kTableMembers of the table a group fills; -1 for no group of the program.
int tableIndex(QStringView group)
{
    const bool session = group == QLatin1String("twin_view") || group == QLatin1String("data_view");
    const QStringView name = session ? QStringView(u"session_view") : group;
    for (std::size_t i = 0; i < kTableGroups.size(); ++i) {
        if (name == QLatin1String(kTableGroups[i]))
            return int(i);
    }
    return -1;
}

} // namespace

languageEngine::languageEngine(Settings* s, QObject* parent, const QString& languagesDirectory)
    : QObject(parent), settings(s)
{
    currentLanguage = settings ? settings->language : QString();
    translator = new FeatureTranslator(this);
    languagesDir = languagesDirectory.isEmpty()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/languages/")
        : QDir(languagesDirectory).absolutePath() + QLatin1Char('/');
    // The error texts are there before any file is read, and stay when none loads.
    errorTexts.insert(QStringLiteral("error_str"), QStringLiteral("Error"));
    errorTexts.insert(QStringLiteral("lang_error"),
                      QStringLiteral("The language file is not compatible with this version of "
                                     "the program"));

    const QDir dir(languagesDir);
    const QStringList files
        = dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    const QString compatible = QString::fromLatin1(kProgramVersion).left(3);
    for (const QString& fileName : files) {
        QStringList entry {fileName, fileName.left(fileName.size() - 4)};
        QFile file(languagesDir + fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            skippedFiles.append(fileName
                                + QStringLiteral(" cannot be read (%1)").arg(file.errorString()));
            continue;
        }
        QXmlStreamReader reader(&file);
        while (!reader.atEnd() && !reader.hasError()) {
            if (reader.readNext() == QXmlStreamReader::StartElement
                && reader.name() == QLatin1String("version"))
                break;
        }
        if (reader.atEnd() || reader.hasError()) {
            skippedFiles.append(fileName + QStringLiteral(" has no version header"));
            continue;
        }
        QString displayName;
        bool named = false;
        bool listed = false;
        QStringList declared;
        while (!reader.atEnd() && !reader.hasError()) {
            const auto token = reader.readNext();
            if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("version"))
                break;
            if (token != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == QLatin1String("language")) {
                const QString name = reader.readElementText(QXmlStreamReader::SkipChildElements);
                if (!named) {
                    displayName = name;
                    named = true;
                }
            } else if (reader.name() == QLatin1String("compatible")) {
                const QString version = reader.readElementText(QXmlStreamReader::SkipChildElements);
                if (version == compatible) {
                    listed = true;
                    break;
                }
                declared.append(version);
            }
        }
        if (listed) {
            // Listed only when it holds the texts the program reads: a file cut after its
            // header would start the program with "no_translate" on every view.
            FileTexts texts;
            QString reason;
            if (file.seek(0) && readTexts(&file, &texts, &reason))
                languages.append(entry + QStringList {displayName});
            else
                skippedFiles.append(fileName + QLatin1Char(' ') + reason);
            continue;
        }
        skippedFiles.append(declared.isEmpty()
                                ? fileName + QStringLiteral(" names no compatible version")
                                : fileName
                                    + QStringLiteral(" is for version %1")
                                          .arg(declared.join(QStringLiteral(", "))));
    }
}

QString languageEngine::noLanguageReason() const
{
    if (!languages.isEmpty())
        return QString();
    const QString wanted = QString::fromLatin1(kProgramVersion).left(3);
    const QString folder = QDir::toNativeSeparators(languagesDir);
    QString reason = QStringLiteral("no language file for version %1 in %2").arg(wanted, folder);
    if (!QFileInfo(languagesDir).isDir())
        return reason + QStringLiteral(" (the folder does not exist)");
    if (skippedFiles.isEmpty())
        return reason + QStringLiteral(" (the folder holds no .lng file)");
    return reason + QStringLiteral(": ") + skippedFiles.join(QStringLiteral("; "));
}

QList<QStringList> languageEngine::listLanguages() const
{
    return languages;
}

QString languageEngine::text(const Table& table, const QString& key)
{
    return table.value(key, kNoTranslate);
}

QString languageEngine::statistics(const QString& key) const
{
    return text(statisticsTexts, key);
}
QString languageEngine::sql(const QString& key) const
{
    return text(sqlTexts, key);
}
QString languageEngine::flow(const QString& key) const
{
    return text(flowTexts, key);
}
QString languageEngine::session(const QString& key) const
{
    return text(sessionTexts, key);
}
QString languageEngine::profiles(const QString& key) const
{
    return text(connectionsTexts, key);
}
QString languageEngine::sessions(const QString& key) const
{
    return text(sessionsTexts, key);
}

void languageEngine::parsingGroup(QXmlStreamReader* reader, Table* table)
{
    while (reader->readNextStartElement()) {
        const QString key = reader->name().toString();
        const QString value = reader->readElementText();
        if (reader->hasError())
            return;
        table->insert(key, value);
    }
}

bool languageEngine::readTexts(QIODevice* file, FileTexts* texts, QString* reason)
{
    QXmlStreamReader reader(file);
    reader.readNext(); // the document start
    reader.readNext();
    // An XML declaration leaves the document start as its own token; step to the root.
    if (reader.tokenType() == QXmlStreamReader::StartDocument)
        reader.readNext();
    if (!reader.isStartElement() || reader.name() != QLatin1String("general")) {
        *reason = QStringLiteral("does not begin with its root element \"general\"");
        return false;
    }
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const int table = tableIndex(reader.name());
        if (table >= 0) {
            parsingGroup(&reader, &texts->tables[std::size_t(table)]);
        } else if (reader.name() == QLatin1String("query_tools")) {
            while (reader.readNextStartElement()) {
                const QString source
                    = reader.attributes().value(QLatin1String("source")).toString();
                const QString translated = reader.readElementText();
                if (!source.isEmpty() && !translated.isEmpty())
                    texts->translations.insert(source, translated);
            }
        }
    }
    // A file cut short or broken somewhere holds only part of its texts: every view would show
    // "no_translate" where the rest was.
    if (reader.hasError()) {
        *reason = QStringLiteral("is cut short or malformed (line %1: %2)")
                      .arg(QString::number(reader.lineNumber()), reader.errorString());
        return false;
    }
    // A file of only a header shows nothing but "no_translate". One that leaves some keys or
    // groups out is an unfinished translation (perhaps of the query tools alone): the texts it
    // lacks show "no_translate" or English, and the rest is its own.
    if (texts->translations.isEmpty()
        && std::all_of(texts->tables.cbegin(), texts->tables.cend(),
                       [](const Table& table) { return table.isEmpty(); })) {
        *reason = QStringLiteral("holds none of the texts the program shows");
        return false;
    }
    return true;
}

bool languageEngine::loadLanguage(QString lang)
{
    // A listed file that cannot be used now is dropped from the list like one that was never
    // there, and the next listed language is tried: the texts shown are always a whole file's.
    while (!languages.isEmpty()) {
        currentIndex = 0;
        for (int i = 0; i < languages.size(); ++i) {
            if (languages.at(i).at(1) == lang) {
                currentIndex = i;
                break;
            }
        }
        const QStringList entry = languages.at(currentIndex);
        QFile file(languagesDir + entry.at(0));
        FileTexts texts;
        QString reason;
        if (!file.open(QIODevice::ReadOnly))
            reason = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        else if (readTexts(&file, &texts, &reason))
            reason.clear();
        if (!reason.isEmpty()) {
            qWarning("Language file %s %s", qUtf8Printable(entry.at(0)), qUtf8Printable(reason));
            skippedFiles.append(entry.at(0) + QLatin1Char(' ') + reason);
            languages.removeAt(currentIndex);
            continue;
        }

        currentLanguage = entry.at(1);
        if (settings && settings->language != currentLanguage) {
            settings->language = currentLanguage;
            emit settings->changeLanguage(currentLanguage);
        }
        for (std::size_t i = 0; i < kTableMembers.size(); ++i)
            this->*kTableMembers[i] = texts.tables[i];
        QCoreApplication::removeTranslator(translator);
        translator->translations = texts.translations;
        if (!translator->isEmpty())
            QCoreApplication::installTranslator(translator);
        return true;
    }
    return false;
}

void languageEngine::changeLanguage(QString lang)
{
    loadLanguage(lang);
    // loadLanguage settled on the language it really loaded, which may be a fallback.
    emit languageChange();
}
