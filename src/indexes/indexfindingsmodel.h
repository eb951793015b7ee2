#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <vector>

// The rows of one findings table of the index analyser (duplicate and left-prefix overlaps, or
// potentially unused indexes): six columns of display texts built once per row, so that filling,
// painting and sorting ten thousand rows never builds a text again. One column, the translated
// column, shows one of a short list of texts that follow language changes; a row stores which.
//
// Rows: the model owns them by value. resetRows() creates them unfilled; fillRow() gives one row
// its texts without a signal (the filler announces each batch with rowsFilled()). Rows vanish with
// the model or at the next resetRows(). Roles: DisplayRole and EditRole give the cell text of a
// filled row; an unfilled row and every other role give an invalid QVariant. Sorting compares
// display texts case-sensitively in UTF-16 code unit order and is stable; unfilled rows stay
// after the filled ones in their order. A sort that would move nothing changes no layout.
class IndexFindingsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int columns = 6;

    struct Row
    {
        // The cell of the translated column is not read: it shows translatedTexts[text].
        std::array<QString, columns> cells;
        int text = 0;
    };

    explicit IndexFindingsModel(int translatedColumn, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index,
                                int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

    void setHeaderLabels(const QStringList& labels);
    // The texts of the translated column; emits dataChanged over that column when any changed.
    void setTranslatedTexts(const QStringList& texts);
    [[nodiscard]] int translatedColumn() const { return translated; }

    // count unfilled rows in place of all rows (a model reset).
    void resetRows(int count);
    // Gives an existing row its texts, with no signal.
    void fillRow(int row, Row values);
    // One dataChanged over every column of rows first to last, with no roles named.
    void rowsFilled(int first, int last);

    [[nodiscard]] bool isFilled(int row) const;
    // The display text of a cell; empty for an unfilled row or out of range.
    [[nodiscard]] const QString& text(int row, int column) const;

private:
    struct Entry
    {
        Row row;
        bool filled = false;
    };

    [[nodiscard]] const QString& cellText(const Entry& entry, int column) const;

    const int translated;
    QStringList headers;
    QStringList translatedTexts;
    std::vector<Entry> entries;
};
