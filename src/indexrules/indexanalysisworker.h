#pragma once

#include "indexrules/indexanalysis.h"
#include "settings/settings.h"

#include <QObject>
#include <QSqlDatabase>

#include <atomic>
#include <memory>

// The background half of one index-analyser page, on the page's "Index Analyzer" thread with a
// database connection of its own. It runs one request at a time and answers each with exactly one
// finished signal. It only reads: catalog and performance_schema statements with every name bound,
// never a statement of the user's (a query is only parsed, to learn its tables).
//
// The page shares an atomic generation counter with the worker and moves it on for every new
// request, database change and on closing; the worker only loads it. A request whose id is no
// longer the counter's value is stale: no further statement is sent, row loops stop at their next
// step, and the partial reply still goes out, for the page to drop. A request in which a statement
// failed closes the connection, so the next one connects afresh.
class IndexAnalysisWorker : public QObject
{
    Q_OBJECT

public:
    IndexAnalysisWorker(Profile profile, std::shared_ptr<std::atomic<quint64>> generation);
    ~IndexAnalysisWorker() override;

    void run(IndexAnalysisRequest request);

    // True while the request being run is the newest one.
    [[nodiscard]] bool current() const;
    // Closes the connection and removes it from Qt's registry.
    void close();
    // Runs one statement (prepared with binds when there are any) and reads its rows.
    [[nodiscard]] SqlResultData read(const QString& sql, const QList<QVariant>& binds);

    void loadIndexes(IndexAnalysisReply& reply);
    void loadColumns(IndexAnalysisReply& reply);
    void findOverlaps(IndexAnalysisReply& reply);
    void findUnused(IndexAnalysisReply& reply);

    Profile profile;
    std::shared_ptr<std::atomic<quint64>> generation;
    quint64 currentId = 0;
    bool failed = false; // a statement of the current request failed
    QSqlDatabase database;

signals:
    void finished(const IndexAnalysisReply& reply);

private:
    void readSizes(IndexAnalysisReply& reply);
    // read(), with the error text of a failure kept as the unused-index check's error.
    [[nodiscard]] SqlResultData readUsage(IndexAnalysisReply& reply, const QString& sql,
                                          const QList<QVariant>& binds);
};
