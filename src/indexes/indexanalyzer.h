#pragma once

#include "indexrules/indexanalysis.h"
#include "services/appservices.h"

#include <QWidget>

class QLabel;
class QVBoxLayout;

// The result widget of one index-analyser tab, built whole in its constructor from the data of one
// worker reply: the duplicate and left-prefix table (Overlaps), the performance_schema state or the
// table of potentially unused indexes (Unused), or the current indexes and the advice for one
// statement (QuerySuggestions). It never talks to the worker or the server; afterwards it only
// follows language changes and finishes filling its table. The QuerySuggestions widget reads the
// statement as the worker parsed it (IndexAnalysisData::parsedQuery); query is the text of it.
//
// Tables fill progressively on zero-delay timer ticks. While a fill runs the dynamic property
// "rendering" is true; when the last row is in, the table is sorted and rendered() is emitted (once
// per table that has rows). The QuerySuggestions widget carries "queryCandidateCount", the number
// of tables for which it proposes a new index.
class IndexAnalyzer : public QWidget
{
    Q_OBJECT

public:
    enum Mode : qint32 { Overlaps = 0, Unused = 1, QuerySuggestions = 2 };

    IndexAnalyzer(const AppServices& services, const IndexAnalysisData& data,
                  const QString& database, const QString& query, Mode mode,
                  QWidget* parent = nullptr);

signals:
    void rendered();

private:
    void buildOverlaps(const IndexAnalysisData& data, const QString& database);
    void buildSuggestions(const IndexAnalysisData& data);

    AppServices services;
    QLabel* status = nullptr;
    QVBoxLayout* layout = nullptr;
};
