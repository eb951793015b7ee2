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

    // Each file is read once, whole: its header decides whether it is listed, and the texts of a
    // listed one are kept for every load and switch from then on.
    const QDir dir(languagesDir);
    const QStringList files
        = dir.entryList({QStringLiteral("*.lng")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& fileName : files) {
        QFile file(languagesDir + fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            skippedFiles.append(
                {fileName, QStringLiteral("cannot be read (%1)").arg(file.errorString())});
            continue;
        }
        LanguageFile read;
        if (!readFile(&file, &read)) {
            skippedFiles.append({fileName, read.problem});
            continue;
        }
        languages.append({fileName, fileName.left(fileName.size() - 4), read.displayName});
        listedTexts.insert(fileName, std::move(read.texts));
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
    QStringList lines;
    for (const auto& [fileName, problem] : skippedFiles)
        lines.append(fileName + QLatin1Char(' ') + problem);
    return reason + QStringLiteral(": ") + lines.join(QStringLiteral("; "));
}

QString languageEngine::unlistedReason(const QString& lang) const
{
    // A language is its file's name less ".lng", compared exactly.
    for (const auto& [fileName, problem] : skippedFiles) {
        if (fileName.left(fileName.size() - 4) == lang)
            return QDir::toNativeSeparators(languagesDir + fileName) + QLatin1Char(' ') + problem;
    }
    return QStringLiteral("there is no %1")
        .arg(QDir::toNativeSeparators(languagesDir + lang + QStringLiteral(".lng")));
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

void languageEngine::readVersion(QXmlStreamReader* reader, LanguageFile* read)
{
    // Only the first "language" counts, and only one that comes before the compatible version.
    static const QString wanted = QString::fromLatin1(kProgramVersion).left(3);
    bool named = false;
    while (!reader->atEnd() && !reader->hasError()) {
        const auto token = reader->readNext();
        if (token == QXmlStreamReader::EndElement && reader->name() == QLatin1String("version"))
            return;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QString text = reader->readElementText(QXmlStreamReader::SkipChildElements);
        if (reader->name() == QLatin1String("language") && !named && !read->compatible) {
            read->displayName = text;
            named = true;
        } else if (reader->name() == QLatin1String("compatible")) {
            if (text == wanted)
                read->compatible = true;
            else
                read->declared.append(text);
        }
    }
}

bool languageEngine::readFile(QIODevice* file, LanguageFile* read)
{
    QXmlStreamReader reader(file);
    reader.readNext(); // the document start
    reader.readNext();
    // An XML declaration leaves the document start as its own token; step to the root.
    if (reader.tokenType() == QXmlStreamReader::StartDocument)
        reader.readNext();
    const bool rooted = reader.isStartElement() && reader.name() == QLatin1String("general");
    bool versionRead = false;
    FileTexts& texts = read->texts;
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const int table = tableIndex(reader.name());
        if (!versionRead && reader.name() == QLatin1String("version")) {
            versionRead = true;
            readVersion(&reader, read);
        } else if (table >= 0) {
            parsingGroup(&reader, &texts.tables[std::size_t(table)]);
        } else if (reader.name() == QLatin1String("query_tools")) {
            while (reader.readNextStartElement()) {
                const QString source
                    = reader.attributes().value(QLatin1String("source")).toString();
                const QString translated = reader.readElementText();
                if (!source.isEmpty() && !translated.isEmpty())
                    texts.translations.insert(source, translated);
            }
        }
    }
    if (!versionRead) {
        read->problem = QStringLiteral("has no version header");
    } else if (!read->compatible) {
        read->problem = read->declared.isEmpty()
            ? QStringLiteral("names no compatible version")
            : QStringLiteral("is for version %1").arg(read->declared.join(QStringLiteral(", ")));
    } else if (!rooted) {
        read->problem = QStringLiteral("does not begin with its root element \"general\"");
    } else if (reader.hasError()) {
        // A file cut short or broken somewhere holds only part of its texts: every view would
        // show "no_translate" where the rest was.
        read->problem = QStringLiteral("is cut short or malformed (line %1: %2)")
                            .arg(QString::number(reader.lineNumber()), reader.errorString());
    } else if (texts.translations.isEmpty()
               && std::all_of(texts.tables.cbegin(), texts.tables.cend(),
                              [](const Table& table) { return table.isEmpty(); })) {
        // A file of only a header shows nothing but "no_translate". One that leaves some keys or
        // groups out is an unfinished translation (perhaps of the query tools alone): the texts
        // it lacks show "no_translate" or English, and the rest is its own.
        read->problem = QStringLiteral("holds none of the texts the program shows");
    }
    return read->problem.isEmpty();
}

QStringList languageEngine::missingTexts(const QString& fileName) const
{
    // What the other listed files hold is what a whole translation holds.
    const FileTexts own = listedTexts.value(fileName);
    QStringList missing;
    for (std::size_t i = 0; i < kTableGroups.size(); ++i) {
        QStringList keys;
        for (auto other = listedTexts.cbegin(); other != listedTexts.cend(); ++other) {
            if (other.key() == fileName)
                continue;
            for (auto text = other->tables[i].keyBegin(); text != other->tables[i].keyEnd();
                 ++text) {
                if (!own.tables[i].contains(*text))
                    keys.append(*text);
            }
        }
        keys.sort();
        keys.removeDuplicates();
        for (const QString& key : std::as_const(keys))
            missing.append(QLatin1String(kTableGroups[i]) + QLatin1Char('/') + key);
    }
    return missing;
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
    const QStringList entry = languages.at(currentIndex);
    // The settings named another language: whoever chose it learns why it is not the one shown
    // (a file left out of the list, perhaps cut short, or none of that name).
    if (entry.at(1) != lang)
        qWarning("Language \"%s\" is not used: %s; %s is used instead", qUtf8Printable(lang),
                 qUtf8Printable(unlistedReason(lang)), qUtf8Printable(entry.at(1)));
    currentLanguage = entry.at(1);
    if (settings && settings->language != currentLanguage) {
        settings->language = currentLanguage;
        emit settings->changeLanguage(currentLanguage);
    }
    // Read when the list was built: the texts shown are always a whole file's.
    const FileTexts texts = listedTexts.value(entry.at(0));
    for (std::size_t i = 0; i < kTableMembers.size(); ++i)
        this->*kTableMembers[i] = texts.tables[i];
    QCoreApplication::removeTranslator(translator);
    translator->translations = texts.translations;
    if (!translator->isEmpty())
        QCoreApplication::installTranslator(translator);

    // An unfinished translation loads; its missing texts show "no_translate" or English, and
    // whoever finishes it learns which they are.
    const QStringList missing = missingTexts(entry.at(0));
    if (!missing.isEmpty())
        qInfo("Language file %s lacks %d texts that the other language files hold: %s",
              qUtf8Printable(QDir::toNativeSeparators(languagesDir + entry.at(0))),
              int(missing.size()), qUtf8Printable(missing.join(QStringLiteral(", "))));
    return true;
}

void languageEngine::changeLanguage(QString lang)
{
    loadLanguage(lang);
    // loadLanguage settled on the language it really loaded, which may be a fallback.
    emit languageChange();
}
