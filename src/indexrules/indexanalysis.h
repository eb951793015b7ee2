#pragma once

#include "indexrules/queryparser.h"
#include "sqlrun/sqlresultdata.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The records that cross between an index-analyser page and its worker thread, by value.

// What one request asks the worker to do.
enum class IndexJob : qint32 {
    ListDatabases = 0, // SHOW DATABASES
    AnalyzeDatabase = 1, // sizes, indexes, overlaps and unused indexes of the database
    AnalyzeQuery = 2, // sizes and indexes of the database, columns of the query's tables
};

// One key part of an index, from information_schema.STATISTICS.
struct AnalyzerKeyPart
{
    QString column; // COLUMN_NAME; empty for a key part over an expression
    int subPart = 0; // SUB_PART; 0 (NULL) means the whole column
    QString collation; // COLLATION: "A", "D" or empty

    bool operator==(const AnalyzerKeyPart& other) const = default;
};

// One index of a table. A lookup of a missing index yields the default: eligible, not unique, no
// parts.
struct AnalyzerIndex
{
    // Takes part in the rules: a BTREE index over named columns that the optimizer may use.
    bool eligible = true;
    bool unique = false;
    QString type; // INDEX_TYPE
    QList<AnalyzerKeyPart> parts; // in SEQ_IN_INDEX order
};

// table name -> index name -> index; both levels in QString's case-sensitive order.
using AnalyzerIndexMap = QMap<QString, QMap<QString, AnalyzerIndex>>;

// index is a duplicate of matchingIndex (same key), or a left prefix of it (duplicate false).
struct IndexOverlap
{
    QString table;
    QString index;
    QString matchingIndex;
    bool duplicate = false;

    bool operator==(const IndexOverlap& other) const = default;
};

// An index that recorded no reads while its table was read tableReads times.
struct IndexUnused
{
    QString table;
    QString index;
    quint64 tableReads = 0;

    bool operator==(const IndexUnused& other) const = default;
};

// Outcome of the unused-index check.
enum IndexUnusedState : int {
    UnusedNotDetermined = 0, // a statement failed (unusedError), a check gave no row, or stale
    UnusedSchemaOff = 1, // performance_schema is off on the server
    UnusedInstrumentOff = 2, // the table I/O instrument or its consumers are not enabled
    UnusedNoReads = 3, // no table reads are recorded for the database
    UnusedComplete = 4, // unused holds the findings, possibly none
};

struct IndexAnalysisData
{
    QString error; // the first failed index read; when set nothing after it was done
    AnalyzerIndexMap indexes;
    QList<IndexOverlap> overlaps; // AnalyzeDatabase
    QList<IndexUnused> unused; // AnalyzeDatabase
    int unusedState = UnusedNotDetermined; // AnalyzeDatabase
    QString unusedError; // AnalyzeDatabase: the failed statement's error
    QMap<QString, SqlResultData> columns; // AnalyzeQuery: table -> its column catalog rows
    // AnalyzeQuery: the statement as the worker parsed it, once; the suggestions read it here.
    ParsedQuery parsedQuery;
};

struct IndexAnalysisRequest
{
    quint64 id = 0; // the generation number taken for this request
    IndexJob job = IndexJob::ListDatabases;
    QString database; // as shown in the database picker
    QString query; // the page's SQL text (AnalyzeQuery only)
};

struct IndexAnalysisReply
{
    quint64 id = 0;
    IndexJob job = IndexJob::ListDatabases;
    QString database;
    QString query;
    QString error; // connection or database-list error
    QStringList databases; // ListDatabases, in the server's order
    IndexAnalysisData data;
    bool dataSizeKnown = false;
    bool indexSizeKnown = false;
    qint64 dataSize = 0; // sum of DATA_LENGTH
    qint64 indexSize = 0; // sum of INDEX_LENGTH
};

Q_DECLARE_METATYPE(IndexAnalysisReply)
