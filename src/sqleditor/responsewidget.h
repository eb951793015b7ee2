#pragma once

#include "services/appservices.h"
#include "sqleditor/sqlresultmodel.h"
#include "sqlrun/exportwriter.h"
#include "sqlrun/profilestages.h"
#include "sqlrun/sqlresultdata.h"

#include <QModelIndex>
#include <QStandardItemModel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>

class QAction;
class TableButtonDelegate;
class Ui_ResponseWidget;

// One result tab of an SQL editor tab: a grid over one result set with a status line, a filter,
// Export and copy actions. In result mode the grid shows a SqlResultModel (sorting and filtering
// the whole result on background scans); in profile mode it shows the stages of a statement
// profile from an item model of its own, with a duration bar and a share column.
class ResponseWidget : public QWidget
{
    Q_OBJECT

public:
    ResponseWidget(const SqlResultData& data, const AppServices& services, double elapsedMs,
                   const QString& title, QWidget* parent = nullptr, bool profileMode = false);
    ~ResponseWidget() override;

    // Profile mode: writes the Duration column in the unit.
    void setProfileTimeUnit(ProfileTimeUnit unit);
    // Copies the selected cells (rows false) or the selected cells' whole rows (rows true) to the
    // clipboard as tab-separated text.
    void copyProfileSelection(bool rows);

    // Result mode: adds to the status line how many warnings (or notices) the statement left,
    // their texts on hover; nothing when count is 0.
    void setWarnings(qint64 count, const QStringList& texts);
    // The texts of a statement's warnings, one a line, and how many more the server did not list,
    // as a rich-text tooltip.
    [[nodiscard]] static QString warningsToolTip(qint64 count, const QStringList& texts);

    // Result mode: the model behind the grid; null in profile mode.
    [[nodiscard]] SqlResultModel* model() const { return resultModel; }

    // The file Export proposes: the tab's title with ".xml", in the home folder.
    [[nodiscard]] QString proposedExportPath() const;

    // Why an export could not read the result back: set once by the thread that reads it, asked
    // by the window's thread at any time.
    class ExportFailure
    {
    public:
        void set(const QString& text);
        [[nodiscard]] QString text() const;

    private:
        QString error;
        std::atomic<bool> failed {false};
    };

private slots:
    void showData(QModelIndex index);
    void changeLanguage();
    void on_edFilter_textChanged(QString const& text);
    void on_btnExport_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildResultMode(const SqlResultData& data, double elapsedMs);
    void buildProfileMode(const SqlResultData& data);
    // The width that shows the column's name and its first rows (in the current order) whole,
    // within the grid's limits.
    [[nodiscard]] int fittingColumnWidth(int column) const;
    void setColumnWidths();
    void widenColumnsToRows();
    void updateRowCounts();
    // A scan still running or a filter typed but not applied yet: the grid is about to change.
    [[nodiscard]] bool unsettled() const;
    void updateEnabled();
    [[nodiscard]] QString sqlText(const QString& key) const;
    [[nodiscard]] QString readErrorText() const;
    // The rows of the grid's view now, for an export on any thread, which tells `failure` when
    // it cannot read them.
    [[nodiscard]] std::shared_ptr<ExportRows>
    exportRows(const std::shared_ptr<ExportFailure>& failure) const;
    // The grid's XML layout for an export.
    [[nodiscard]] ExportFormatMaker xmlFormat() const;
    // After an export ended or was cancelled: what it learnt of the result.
    void exportEnded(const ExportFailure& failure);
    [[nodiscard]] QStringList exportedHeaders(const QList<int>& columns) const;
    [[nodiscard]] QList<int> allColumns() const;

    Ui_ResponseWidget* ui;
    AppServices services;
    QString sql;
    QString statusLine; // result mode: duration, rows and warnings, or the result's error
    QStandardItemModel profileModel;
    SqlResultModel* resultModel = nullptr;
    QTimer filterTimer;
    TableButtonDelegate* delegate = nullptr;
    QAction* copyAction = nullptr;
    QAction* copyRowsAction = nullptr;

public:
    // The model the grid shows: the result model in result mode, the stage model in profile mode.
    SqlResultProxy proxy;
};
