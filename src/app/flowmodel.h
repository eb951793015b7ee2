#pragma once

#include "sessions/sessiondata.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QList>
#include <QString>

#include <deque>
#include <functional>

// One captured statement waiting for the next flush of the flow.
struct FlowQuery
{
    Query query;
    quint64 number = 0; // flow-wide statement number, 1 for the first after a reset
    SessionId sessionNumber = 0;
    int queryIndex = 0; // position in the session's statement list
    Engine dbType = Engine::MySQL;
};

// The live flow's rows, oldest first (append order), nine columns.
//
// The flow page owns the model and its rows; rows arrive in batches from the page's flush and leave
// from the front (the oldest) in one removal, when the flow is cleared, or when the settings lower
// the cap. A row keeps a copy of its captured statement record, whose text is a handle to the one
// its session keeps: every role is computed from it on request, so appending and removing never
// build per-cell objects, and the flow holds no second copy of any statement text (a statement of
// hundreds of MiB costs the flow nothing but its row). Roles by column:
//   0 display: the flow-wide statement number (unsigned, sorts numerically)
//   1 display: the session id padded to seven digits; background: the session's colour
//   2 display: "no" for a failed statement, else "yes" (drawn by the status delegate);
//     SortFilterProxyModel::kFailedRole: whether it failed
//   3 display: the trimmed statement as highlighted HTML, one bounded line, made the first time it
//     is asked for (only painted rows are ever highlighted); Qt::UserRole: the trimmed statement
//     whole, decoded each time it is asked for (statement() hands out the text itself); tooltip:
//     why it failed (the SQLSTATE and the server's message), never taken as rich text;
//     Qt::UserRole + 1: the database; + 2: the engine kind; + 3: the capture mode; + 4: why it
//     failed, as text
//   4 display: elapsed milliseconds rounded to three decimals
//   5 display: response KiB rounded to three decimals
//   6 display: rows (int), right-aligned, in the theme's link colour
//   7 display: the statement's finish time (hidden in the view)
//   8 display: the statement's index in its session (hidden in the view)
class FlowModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kColumns = 9;

    // Roles of the statement cell (column 3).
    static constexpr int kFlowTextRole = Qt::UserRole;
    static constexpr int kFlowDbRole = Qt::UserRole + 1;
    static constexpr int kFlowDbTypeRole = Qt::UserRole + 2;
    static constexpr int kFlowModeRole = Qt::UserRole + 3;
    // Why the statement failed (SQLSTATE and the server's message), empty when it did not.
    static constexpr int kFlowErrorRole = Qt::UserRole + 4;

    // One line of highlighted rich text for the statement column.
    using Highlighter = std::function<QString(const QString&)>;

    // Without a highlighter the statements show as escaped plain text.
    explicit FlowModel(Highlighter highlight, QObject* parent = nullptr);
    // A copy of `other`'s rows and headers: the frozen flow.
    FlowModel(const FlowModel& other, QObject* parent);
    ~FlowModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role) override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // Appends the batch as rows, in order, in one insertion.
    void append(const QList<FlowQuery>& batch);
    // Appends the first `count` statements of the batch, as above.
    void append(const QList<FlowQuery>& batch, qsizetype count);
    // The statement number of `row` (column 0's display value), 0 outside the rows.
    [[nodiscard]] quint64 number(int row) const;
    // The statement of `row` as captured (shared with its session, never copied), null outside the
    // rows.
    [[nodiscard]] SqlText statement(int row) const;

private:
    struct Row
    {
        FlowQuery flow;
        QString failure; // why it failed; empty when it did not
        QString toolTip;
        QBrush session;
        QBrush rowsColour;
        mutable QString html;
        mutable bool highlighted = false;
    };

    std::deque<Row> rows;
    // Each row's statement number again, packed: a sorting view compares them many times per
    // inserted row, and a row itself spans most of a deque block.
    std::deque<quint64> numbers;
    QList<QVariant> headers;
    Highlighter highlight;
};
