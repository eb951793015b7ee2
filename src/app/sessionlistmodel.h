#pragma once

#include "sessions/sessiondata.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QList>
#include <QString>
#include <QTime>

#include <array>
#include <vector>

class languageEngine;

// The session list's rows, in the order the sessions were added (row 0 is the oldest), ten columns.
//
// The session list page owns the model; a row is added when the registry announces a session and
// leaves when the registry drops it, when the list's cap makes room for a newer one, when the
// settings lower the cap, or when the list is cleared. A row keeps a copy of what it shows of its
// session, taken from the session's SessionData when the registry reports a change (added, a
// database named, statements captured or not kept, ended, capture stopped), so a row still shows
// its session after the registry let the data go. Its saved and bold marks come from the page.
// Every role is computed from that record on request; the words for the running and saved states
// and for statements not kept come from the language at the time they are shown. Roles by column:
//   0 display: the session id padded to seven digits (sessionIdText); kSessionIdRole: the id
//     (SessionId); background: the session's colour as it was when the row was added
//   1 display: "yes", "no" or "unavailable" (drawn by the status delegate)
//   2 display: the start, "dd.MM.yy hh:mm"
//   3, 4 display: the first database, the user, bounded as every cell (cellText);
//     kSessionFullTextRole: the whole text
//   5 display: the number of statements, with the number relayed but not kept beside it when
//     there are any (its tooltip says why); right-aligned, in the theme's link colour
//   6 display: the running text while the session runs, else its duration "hh:mm:ss.zzz";
//     foreground: the running colour, else the finished colour; kSessionStateRole: running
//   7 display: the rows; right-aligned, in the theme's link colour
//   8 display: the received KiB with three decimals in the system's locale
//   9 display: the saved or not saved text; kSessionStateRole: saved
// Every column: a tooltip for a PostgreSQL session ("PostgreSQL") and for one whose capture stopped
// (why); the failed-login background once a session whose login failed has ended; the bold font
// while the session is shown in a tab.
class SessionListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        kIdColumn,
        kStatusColumn,
        kStartColumn,
        kDatabaseColumn,
        kUserColumn,
        kQueriesColumn,
        kElapsedColumn,
        kRowsColumn,
        kReceivedColumn,
        kSavedColumn,
        kColumns
    };

    // State flags kept beside their texts, so that a language switch never has to recognise a
    // state by the words it shows: running on column 6, saved on column 9.
    static constexpr int kSessionStateRole = Qt::UserRole + 8;
    // The whole text of a cell that shows it bounded (database, user).
    static constexpr int kSessionFullTextRole = Qt::UserRole + 9;
    // The session id (SessionId) of a row, on column 0: rows are found by it, never by the text
    // the cell shows.
    static constexpr int kSessionIdRole = Qt::UserRole + 10;
    // What the list sorts by: numbers and times by value (ids, counts, KiB, start), so that 10
    // follows 9; the shown text elsewhere.
    static constexpr int kSortRole = Qt::UserRole + 11;

    // How the rows are drawn: the theme's colours and the table's font.
    struct Look
    {
        QColor link = QColor(0x0057b8); // statement and row counts
        QColor running = QColor(0xd15257); // the elapsed cell of a running session
        QColor finished = Qt::black; // the elapsed cell of an ended session
        QColor failedLogin = QColor(0xeeeeee); // every cell of an ended session whose login failed
        QFont font; // made bold for a session shown in a tab
    };

    // `le` gives the headers, the state texts and the capture-stopped tooltips; it outlives the
    // model.
    explicit SessionListModel(const languageEngine& le, QObject* parent = nullptr);
    ~SessionListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    void setLook(const Look& look);
    // Headers and state texts in the current language; what the rows show stays.
    void retranslate();
    // The words for the running and the saved states.
    void setStateTexts(const QString& running, const QString& saved, const QString& notSaved);

    // Appends a running session's row, not saved.
    void appendSession(const SessionData& data);
    // Removes every row.
    void clear();

    // The newest row of the session, -1 when it has none.
    [[nodiscard]] int rowOf(SessionId id) const;
    [[nodiscard]] SessionId sessionId(int row) const;
    [[nodiscard]] bool isSaved(SessionId id) const;
    // A row's session has ended and is not saved.
    [[nodiscard]] bool hasSessionToSave() const;

    // Fills the database cell, when it is still empty: the first database a session names stays.
    void setDatabase(SessionId id, const QString& name);
    // Takes the session's counts; its status too when `failed` (a statement of the latest batch
    // failed).
    void updateCounts(const SessionData& data, bool failed);
    // count statements of the session were relayed but not kept so far.
    void setNotKept(SessionId id, quint64 count);
    // The session ended: its duration, and the failed-login colour when its login failed. True
    // when the row was there to finish.
    bool finish(const SessionData& data);
    // The capture of the session stopped: every row of it shows it unavailable, with why.
    void markUnavailable(const SessionData& data);
    void setSaved(SessionId id, bool saved);
    void setBold(SessionId id, bool bold);

private:
    // What a row shows of its session.
    struct Row
    {
        SessionId id = 0;
        Engine dbType = Engine::MySQL;
        QString status; // sessionStatusText as last taken
        QString captureStatus;
        bool captureStopped = false; // the tooltip says why capture stopped
        QDateTime start;
        QString dbName;
        QString userName;
        quint64 queries = 0;
        quint64 notKept = 0; // relayed but not kept
        quint64 totalRows = 0;
        double totalResponseKb = 0;
        QBrush background; // the session's colour when the row was added
        QTime duration;
        bool running = true;
        bool failedLogin = false;
        bool saved = false;
        bool bold = false;
    };

    [[nodiscard]] QVariant cell(const Row& row, int column, int role) const;
    [[nodiscard]] QString toolTip(const Row& row) const;
    void changed(int row, int firstColumn, int lastColumn);
    // Row numbers move when rows go: the lookup is made again from the rows.
    void reindex();

    const languageEngine& le;
    Look look;
    std::vector<Row> rows;
    QHash<SessionId, int> rowById; // the newest row of each id
    std::array<QString, kColumns> headers;
    QString runningText;
    QString savedText;
    QString notSavedText;
};
