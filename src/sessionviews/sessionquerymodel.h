#pragma once

#include "look/sorteditems.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QPointer>
#include <QVariant>

#include <array>
#include <memory>

class CodeEditor;
class SessionData;

// The statement table of a session view. Row r is statement r of the session, in capture order
// (the view's BackgroundSortProxy shows them sorted and filtered); rows are only ever appended,
// by the view's full load and live append, and they vanish when the view empties the model (its
// session data went away). A row holds nothing of its own: every value is read from the statement
// at every read, so a tab on a session of millions costs only the proxy's list of rows. Roles:
// - column 0: statement number (edit/display, an integer); 1: "yes"/"no" (status), and
//   SortFilterProxyModel::kFailedRole true for a failed statement;
// - column 2: display = the trimmed statement as one line of highlighted HTML, as much of it as
//   the cell can show (setCellChars), made on read (only rows someone looks at are ever
//   highlighted); kPlainTextRole = that line as plain
//   text; user role = the plain one-line text that the filter and the export read; tooltip =
//   the SQLSTATE and the wrapped statement for rows of the full load, the bare SQLSTATE for rows
//   appended live;
// - column 3: elapsed ms; 6: rows; 7/8: response/request KiB (numbers, so they sort as numbers);
// - columns 4 and 5 store nothing: their display values are computed from the session's current
//   totals at every read (share of the total time, percent of the slowest statement).
// As SortedItems, its items are the statements: the number column sorts in capture order, every
// other one by copies of the statements' values (the share columns by the elapsed time they are
// computed from), the statement column by its shown text (see look/statementorder.h).
class SessionQueryModel : public QAbstractTableModel, public SortedItems
{
    Q_OBJECT

public:
    static constexpr int kColumns = 9;
    // The columns whose roles differ from the plain number's (column 0).
    static constexpr int kStatusColumn = 1;
    static constexpr int kQueryColumn = 2;
    static constexpr int kElapsedColumn = 3;
    static constexpr int kShareColumn = 4;
    static constexpr int kSlowestColumn = 5;
    static constexpr int kRowsColumn = 6;
    static constexpr int kReceivedColumn = 7;
    static constexpr int kSentColumn = 8;

    SessionQueryModel(SessionData* data, CodeEditor* highlighter, QObject* parent);
    ~SessionQueryModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value,
                       int role = Qt::EditRole) override;

    // Appends rows for the next `count` statements.
    void appendRows(int count);
    // No rows any more: a full load follows, which appends rows for the session's first `count`
    // statements.
    void startFullLoad(int count);
    // Rows below this were filled by the last full load; rows from here on were appended live.
    // The two kinds show their tooltips in different forms.
    [[nodiscard]] int fullRowCount() const { return fullRows; }
    // No rows, columns or header texts any more: the session data went away.
    void clear();
    // The most characters a statement cell can show (cellCharsFitting of the column's width):
    // only those are highlighted, a cost that grows with the text. Every row shown anew has its
    // cell highlighted, and while a tab follows a busy session every row shown is new.
    void setCellChars(qsizetype chars);
    [[nodiscard]] qsizetype cellChars() const { return shownChars; }

    // The two computed columns' values for one statement of the session.
    [[nodiscard]] static double timeShare(double elapsed, double total);
    [[nodiscard]] static int slowestShare(double elapsed, double slowest);
    // The values of the number columns as the table shows them.
    [[nodiscard]] static double elapsedCell(double elapsedMs);
    [[nodiscard]] static double kibCell(float kib);

    [[nodiscard]] quint32 itemCount() const override { return quint32(rows); }
    [[nodiscard]] int rowOfItem(quint32 item) const override { return int(item); }
    [[nodiscard]] quint32 itemOfRow(int row) const override { return quint32(row); }
    [[nodiscard]] Order sortOrder(int column, Qt::SortOrder order) const override;
    [[nodiscard]] std::shared_ptr<ItemKeys> sortKeys(int column,
                                                     const StatementFilter& filter) const override;
    void extendKeys(ItemKeys& keys, quint32 count) const override;

private:
    QPointer<SessionData> sessionData;
    int fullRows = 0;
    QPointer<CodeEditor> highlighter;
    QBrush link; // the rows column's text colour
    int rows = 0;
    int columns = kColumns;
    qsizetype shownChars;
    std::array<QVariant, kColumns> headers;
};
