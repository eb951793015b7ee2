#pragma once

#include <QLabel>
#include <QString>

// A one-line status such as "Exported 12 rows to /home/ann/0000001.csv" that stays readable in
// whatever width its row gives it: when the line does not fit, the part named elidable (the file
// path) gives up characters in its middle, so that the words around it, the row count among them,
// stay whole. The tooltip holds the whole line, and status() hands it back.
class StatusLabel : public QLabel
{
    Q_OBJECT

public:
    explicit StatusLabel(QWidget* parent = nullptr);

    // elidable must occur in text (its last occurrence is the one shortened); empty for none.
    void setStatus(const QString& text, const QString& elidable);
    [[nodiscard]] const QString& status() const { return full; }

    // The whole line's width, whatever is shown, so that shortening it never shrinks the row.
    [[nodiscard]] QSize sizeHint() const override;
    // A few characters: the line follows its row's width and never widens the row.
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString full;
    QString part;
};
