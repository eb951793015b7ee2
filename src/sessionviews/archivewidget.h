#pragma once

#include "services/appservices.h"
#include "sessions/sessiondata.h"

#include <QList>
#include <QMessageBox>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class Ui_ArchiveWidget;
struct ArchivedSessionFields;
struct ArchivedSessionRow;

// The saved-sessions panel: one row per archived session, as read from the archive off the GUI
// thread and handed in by setRows(). It shows and asks; the archive's controller reads and writes
// the archive and then tells the panel what the archive took (rows saved, removed, commented),
// through the row calls below: the panel owns its rows.
//
// Cells of a row, by column (Column): the session id (sorts by its number), the status text drawn
// as an icon, the start time (sorts by date), database, user, statements and rows (sort
// numerically; a session saved while memory was short shows its statements not kept beside its
// count, as the session list does), duration, received KiB in the system's number format with three
// decimals, as the session list writes it (sorts by the value in kReceivedKbRole), the comment.
// Every cell but the id shows its text bounded (cellText); the comment cell keeps the text the
// archive holds (up to kMaxCommentChars) in kStoredCommentRole, so a comment the archive refused
// can be put back, and in kCommentCutRole whether the archive holds more of it than was read.
//
// Saved sessions go only once the user confirmed it: "Delete" and "Clear all" ask first, with the
// number of sessions that would go.
//
// The panel is built empty and shows its rows when they arrive; a large archive's rows go into the
// table a slice per pass of the event loop (sorting waits for the last one). Whoever reaches the
// rows through the row calls below gets every row handed in: the rest go in at once first.
class ArchiveWidget : public QWidget
{
    Q_OBJECT

public:
    // The table's columns, in the order they stand; most are named after the archive field they
    // show.
    enum Column {
        kIdColumn,
        kStatusColumn,
        kDateTimeColumn,
        kDbColumn,
        kUserColumn,
        kQueriesColumn,
        kElapsedColumn,
        kRowsColumn,
        kReceivedColumn,
        kCommentColumn,
        kColumns
    };
    static constexpr int kReceivedKbRole = Qt::UserRole + 1;
    static constexpr int kStoredCommentRole = Qt::UserRole + 2;
    static constexpr int kCommentCutRole = Qt::UserRole + 3;

    // The box that asks whether saved sessions may go, not yet shown: Yes and No, No the default
    // (Enter and Escape both keep the sessions).
    [[nodiscard]] static std::unique_ptr<QMessageBox>
    removalQuestion(QWidget* parent, const QString& title, const QString& question);
    // The number of sessions a "Delete" would remove now: the rows with a selected cell.
    [[nodiscard]] int selectedRowCount() const;

    explicit ArchiveWidget(const AppServices& services, QWidget* parent = nullptr);
    ~ArchiveWidget() override;

    // The archive's rows have not arrived yet, or are still going in; filled() follows the last.
    [[nodiscard]] bool isFilling() const
    {
        return waitingForRows || !pending.isEmpty() || fillTimer.isActive();
    }
    // The archive's rows, in id order: they replace the table's (an empty list shows none).
    void setRows(QList<ArchivedSessionRow> rows);
    // Shows the statements of the archived sessions `ids` (one list of texts per id) side by side,
    // in a modal dialog.
    void showComparison(const QStringList& ids, const QList<QStringList>& texts);
    // Enables or disables "Clear all", "Delete", "Comment" and "Open in tab" together.
    void btnsSetActive(bool active);
    // Appends the row of a session just saved: the texts of its archive row, the session's
    // received KiB and its statements not kept. The row moves to its sorted place and becomes
    // current.
    void addSavedRow(const ArchivedSessionFields& fields, double receivedKb, quint64 notKept = 0);
    // Removes every row and disables the buttons that need one.
    void clearRows();
    // The row listing the session `id` (its id text as archived), or -1.
    [[nodiscard]] int rowOfId(const QString& id);
    // The ids of the rows with a selected cell, each once, in the order they were selected.
    [[nodiscard]] QStringList selectedIds();
    // Removes the rows of these sessions (found by id: the table may have been sorted or filled
    // again since they were asked for); with none left, disables the buttons that need one.
    void removeIds(const QStringList& ids);
    // The archive holds `comment` for the session `id` now, whole.
    void setStoredComment(const QString& id, const QString& comment);
    // The comment cell of the session `id` shows again what the archive holds (a comment the
    // archive refused).
    void restoreComment(const QString& id);
    // The archived ids of the sessions shown in tabs: their rows go in bold (rows put in after
    // the panel opened, or listed again). Asked once per batch of rows.
    void setRowsInTabs(std::function<QSet<SessionId>()> rows);
    // Bold or normal font on the row of the session `id` (the first whose id text reads as that
    // number), already in the table: bold while the session is shown in a tab.
    void setBold(SessionId id, bool bold);

public slots:
    void changeLanguage();

signals:
    // The last archived row is in the table and the table is sorted.
    void filled();
    // "Clear all" was pressed on a panel with rows; the main window empties the archive and then
    // the panel (clearRows), or reports why it could not.
    void clickClearAll();
    void clickDelete();
    // A comment was accepted for the session `id`; its comment cell already shows it.
    void clickComment(QString id, QString comment);
    // "Open in tab" was pressed or a row double-clicked: the selected sessions (selectedIds) are
    // to be opened.
    void clickOpenTab();
    // "Compare" was pressed with these sessions selected (their id texts).
    void clickCompare(QStringList ids);

private slots:
    void on_clearSavedBtn_clicked();
    void on_deleteBtn_clicked();
    void on_commentBtn_clicked();
    void on_btnCompareSaved_clicked();
    void on_openTabSavBtn_clicked();
    void on_tableSaved_doubleClicked(const QModelIndex& index);
    void on_tableSaved_itemSelectionChanged();

private:
    // Asks with removalQuestion's box whether saved sessions may go: `title` and `question` are
    // the language texts of the action, the question naming how many sessions go. True means go
    // on.
    [[nodiscard]] bool confirmRemoval(const QString& title, const QString& question);
    // Puts in every row still waiting, sorts, and makes the first row current.
    void finishFill();
    void setRowBold(int row, bool bold);
    // Bold on a row just put in when its session is among `inTabs` (setRowsInTabs).
    void markRowInTab(int row, const ArchivedSessionFields& fields, const QSet<SessionId>& inTabs);
    [[nodiscard]] QSet<SessionId> idsInTabs() const;
    // What accepting `edited` as the comment of `row` does: the cell shows it and clickComment asks
    // for it to be written; true when it was asked for. Unchanged text of a comment the archive
    // holds longer than was read is not written back.
    bool acceptComment(int row, const QString& edited);
    // The caption of the comment dialog for the session `id`.
    [[nodiscard]] QString commentLabel(const QString& id) const;
    // A text of the language file's archive group.
    [[nodiscard]] QString archiveText(const char* key) const;
    // Puts the next `count` waiting archive rows into the table. With none left, `settle` sorts
    // the table and ends the fill now; without it that waits for the next pass of the loop.
    void fillSlice(int count, bool settle);
    // The panel's columns: id, status, start, database, user, statements (with `notKept` beside
    // them when there are any), duration, rows, received KiB (`receivedText`), comment.
    void setRowCells(int row, const ArchivedSessionFields& fields, const QString& receivedText,
                     double receivedKb, quint64 notKept = 0, bool commentCut = false);
    // Whether the columns other than the status and the comment follow their contents' width.
    void setContentsWidths(bool follow);

    std::unique_ptr<Ui_ArchiveWidget> ui;
    AppServices services;
    bool waitingForRows = true;
    // Archive rows not in the table yet, in the order they go in (the last goes in first).
    QList<ArchivedSessionRow> pending;
    std::function<QSet<SessionId>()> rowsInTabs;
    QTimer fillTimer;
};
