#pragma once

#include "services/appservices.h"
#include "sqleditor/sqlresultmodel.h"
#include "sqlrun/sqlresultdata.h"

#include <QModelIndex>
#include <QStandardItemModel>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QProgressBar;
class QTimer;
class TableButtonDelegate;
class Ui_ResponseWidget;

// The unit a profile's stage durations are written in; the value is the index of the profile tab's
// unit selector.
enum class ProfileTimeUnit { Automatic = 0, Seconds = 1, Milliseconds = 2, Microseconds = 3 };

// A duration in seconds written in a unit with its suffix ("s", "ms", "µs"), in the default locale
// with precision significant digits; Automatic picks the unit from the size of the value.
[[nodiscard]] QString formatProfileTime(double seconds, ProfileTimeUnit unit, int precision);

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

    // Result mode: the model behind the grid; null in profile mode.
    [[nodiscard]] SqlResultModel* model() const { return resultModel; }

    // The file Export proposes: the tab's title with ".xml", in the home folder.
    [[nodiscard]] QString proposedExportPath() const;
    // Writes the rows shown to fileName: XML when its name ends in ".xml" (any case), else CSV.
    // Export asks for the name and calls this.
    void exportToFile(const QString& fileName);

private slots:
    void showData(QModelIndex index);
    void changeLanguage();
    void on_edFilter_textChanged(QString const& text);
    void on_btnExport_clicked();
    void exportXml(QString fileName);
    void exportCsv(QString fileName);

private:
    void buildResultMode(const SqlResultData& data, double elapsedMs);
    void buildProfileMode(const SqlResultData& data);
    void setColumnWidths(const SqlResultData& data);
    void updateRowCounts();
    void updateEnabled();
    [[nodiscard]] QString sqlText(const QString& key) const;
    [[nodiscard]] QString readErrorText() const;
    // Calls write(row values) for every exported row in order, result mode or profile mode;
    // false when the result could not be read back.
    template<typename Write>
    [[nodiscard]] bool forEachExportedRow(Write write);
    [[nodiscard]] QStringList exportedHeaders() const;

    Ui_ResponseWidget* ui;
    AppServices services;
    QString sql;
    QStandardItemModel profileModel;
    SqlResultModel* resultModel = nullptr;
    QTimer* filterTimer = nullptr;
    TableButtonDelegate* delegate = nullptr;
    QProgressBar* scanProgress = nullptr;
    QLabel* rowCounts = nullptr;
    QAction* copyAction = nullptr;
    QAction* copyRowsAction = nullptr;

public:
    // The model the grid shows: the result model in result mode, the stage model in profile mode.
    SqlResultProxy proxy;
};
