#include "settings/languageengine.h"

#include "settings/settings.h"
#include "settings/version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>
#include <QXmlStreamReader>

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
                    languages.append(entry + QStringList {displayName});
                    listed = true;
                    break;
                }
                declared.append(version);
            }
        }
        if (!listed)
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

languageEngine::Table* languageEngine::tableForGroup(QStringView group)
{
    static const struct
    {
        const char* group;
        Table languageEngine::*table;
    } groups[] = {
        {"toolbar", &languageEngine::toolbarTexts},
        {"settings_view", &languageEngine::settingsTexts},
        {"about_view", &languageEngine::aboutTexts},
        {"statistics_view", &languageEngine::statisticsTexts},
        {"sessions_view", &languageEngine::sessionsTexts},
        {"archive_view", &languageEngine::archiveTexts},
        {"flow_view", &languageEngine::flowTexts},
        {"session_view", &languageEngine::sessionTexts},
        {"twin_view", &languageEngine::sessionTexts},
        {"data_view", &languageEngine::sessionTexts},
        {"update_view", &languageEngine::updateTexts},
        {"sql_view", &languageEngine::sqlTexts},
        {"errors", &languageEngine::errorTexts},
        {"connections_view", &languageEngine::connectionsTexts},
        {"compare_view", &languageEngine::compareTexts},
        {"export_view", &languageEngine::exportTexts},
    };
    for (const auto& g : groups) {
        if (group == QLatin1String(g.group))
            return &(this->*g.table);
    }
    return nullptr;
}

void languageEngine::clearTables()
{
    for (Table* t : {&toolbarTexts, &settingsTexts, &aboutTexts, &statisticsTexts, &sessionsTexts,
                     &archiveTexts, &flowTexts, &sessionTexts, &updateTexts, &sqlTexts, &errorTexts,
                     &connectionsTexts, &compareTexts, &exportTexts})
        t->clear();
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

bool languageEngine::loadLanguage(QString lang)
{
    if (languages.isEmpty())
        return false;
    currentIndex = 0;
    for (int i = 0; i < languages.size(); ++i) {
        if (languages.at(i).at(1) == lang) {
            currentIndex = i;
            break;
        }
    }
    const QStringList& entry = languages.at(currentIndex);
    currentLanguage = entry.at(1);
    if (settings && settings->language != currentLanguage) {
        settings->language = currentLanguage;
        emit settings->changeLanguage(currentLanguage);
    }

    QFile file(languagesDir + entry.at(0));
    if (!file.open(QIODevice::ReadOnly))
        return true;

    clearTables();
    QMap<QString, QString> translations;
    QXmlStreamReader reader(&file);
    reader.readNext(); // the document start
    reader.readNext();
    // An XML declaration leaves the document start as its own token; step to the root.
    if (reader.tokenType() == QXmlStreamReader::StartDocument)
        reader.readNext();
    if (reader.isStartElement() && reader.name() == QLatin1String("general")) {
        while (!reader.atEnd() && !reader.hasError()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (Table* table = tableForGroup(reader.name())) {
                parsingGroup(&reader, table);
            } else if (reader.name() == QLatin1String("query_tools")) {
                while (reader.readNextStartElement()) {
                    const QString source
                        = reader.attributes().value(QLatin1String("source")).toString();
                    const QString translated = reader.readElementText();
                    if (!source.isEmpty() && !translated.isEmpty())
                        translations.insert(source, translated);
                }
            }
        }
    }

    QCoreApplication::removeTranslator(translator);
    translator->translations = translations;
    if (!translator->isEmpty())
        QCoreApplication::installTranslator(translator);
    return true;
}

void languageEngine::changeLanguage(QString lang)
{
    loadLanguage(lang);
    // loadLanguage settled on the language it really loaded, which may be a fallback.
    emit languageChange();
}
