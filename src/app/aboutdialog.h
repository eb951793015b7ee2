#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class Ui_AboutDialog;
class languageEngine;

// The heading of a "Heading: value" text set apart in bold: the heading itself (with its colon)
// when boldHeading is set, else the value. The split is at the first ':' or, when the text has
// none, at the first full-width colon; everything is HTML-escaped.
[[nodiscard]] QString emphasizeHeading(const QString& text, bool boldHeading);

// The about box: a fixed-size modal dialog over the background picture, with the version, build
// and licence lines, a disclaimer, a button that asks for a version check and a close button.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    AboutDialog(languageEngine* le, const QString& title, const QString& versionText,
                const QString& licenseText, const QString& disclaimerText,
                QWidget* parent = nullptr);
    ~AboutDialog() override;

signals:
    void clickUpdate();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void on_btnClose_clicked();

private:
    // The dialog's fixed width and least height, and the hero picture area's bounds.
    static constexpr int kWidth = 705;
    static constexpr int kMinHeight = 480;
    static constexpr int kHeroMin = 180;
    static constexpr int kHeroMax = 258;

    void fixSize();

    std::unique_ptr<Ui_AboutDialog> ui;
};
