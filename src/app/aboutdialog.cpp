#include "app/aboutdialog.h"

#include "app/titlebar.h"
#include "look/styleengine.h"
#include "settings/languageengine.h"
#include "settings/version.h"
#include "ui_aboutdialog.h"

#include <QPainter>
#include <QPixmap>

namespace {

// The picture behind the whole dialog, loaded on the first paint and kept for later dialogs.
const QPixmap& background()
{
    static const QPixmap picture(QStringLiteral(":/images/about-background.png"));
    return picture;
}

} // namespace

QString emphasizeHeading(const QString& text, bool boldHeading)
{
    qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        colon = text.indexOf(QChar(0xFF1A));
    if (text.isEmpty() || colon < 0)
        return text.toHtmlEscaped();
    const QString heading = text.left(colon + 1).toHtmlEscaped();
    const QString rest = text.mid(colon + 1).trimmed().toHtmlEscaped();
    if (boldHeading)
        return QStringLiteral("<b>") + heading + QStringLiteral("</b> ") + rest;
    return heading + QStringLiteral(" <b>") + rest + QStringLiteral("</b>");
}

AboutDialog::AboutDialog(languageEngine* le, const QString& title, const QString& versionText,
                         const QString& licenseText, const QString& disclaimerText, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui_AboutDialog>())
{
    ui->setupUi(this);
    // The picture is a dark night sky in either theme: light text reads on it (far above 4.5:1),
    // and the disclaimer sits on a darkened panel where the picture's lower waves turn lighter.
    setStyleSheet(QStringLiteral(
        "QDialog#AboutDialog QLabel { color: #eef2f8; background: transparent; font-size: 9pt; }"
        "QDialog#AboutDialog QLabel#version { font-size: 14pt; }"
        "QDialog#AboutDialog QLabel#label_5 { font-size: 10pt; font-weight: bold; }"
        "QDialog#AboutDialog QLabel#buildInfo, QDialog#AboutDialog QLabel#licenseUsage "
        "{ font-size: 8pt; }"
        "QDialog#AboutDialog QLabel#lbl_disclamer { color: #eef2f8; background: rgba(8, 14, 28, "
        "72%); border: 1px solid rgba(255, 255, 255, 25%); border-radius: 4px; padding: 5px; "
        "font-size: 9pt; }"));
    StyleEngine::styleActionButton(ui->btnClose);
    StyleEngine::styleActionButton(ui->btnUpdate);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const auto about = [le](const char* key) {
        return languageEngine::text(le->aboutTexts, QLatin1String(key));
    };
    ui->btnClose->setText(about("close_btn"));
    ui->btnUpdate->setText(about("update_btn"));
    ui->version->setText(versionText.toHtmlEscaped() + QStringLiteral(" <b>")
                         + QString::fromLatin1(kProgramVersion).toHtmlEscaped()
                         + QStringLiteral("</b>"));
    ui->buildInfo->setText(
        QStringLiteral("Build: Qt %1.%2").arg(QT_VERSION_MAJOR).arg(QT_VERSION_MINOR));
    connect(ui->btnUpdate, &QAbstractButton::clicked, this, &AboutDialog::clickUpdate);
    ui->label_2->setText(emphasizeHeading(licenseText, false));
    ui->licenseUsage->setText(about("license_usage_str"));
    ui->lbl_disclamer->setText(emphasizeHeading(disclaimerText, true));
    setWindowTitle(title);
    fixSize();
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::fixSize()
{
    ensurePolished();
    ui->rootLayout->activate();
    const QMargins margins = ui->rootLayout->contentsMargins();
    const int spacing = ui->rootLayout->spacing();
    const int disclaimer
        = ui->lbl_disclamer->heightForWidth(kWidth - margins.left() - margins.right());
    ui->lbl_disclamer->setMinimumHeight(disclaimer);
    const int chrome
        = margins.top() + margins.bottom() + ui->buttonLayout->sizeHint().height() + 2 * spacing;
    const int hero = std::clamp(kMinHeight - chrome - disclaimer, kHeroMin, kHeroMax);
    ui->hero->setFixedHeight(hero);
    setFixedSize(kWidth, std::max(kMinHeight, chrome + hero + disclaimer));
}

void AboutDialog::on_btnClose_clicked()
{
    reject();
}

void AboutDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!TitleBar::available())
        return;
    const QPalette& colours = palette();
    const bool dark = colours.color(QPalette::Window).lightness() <= 127;
    const quint32 systemDefault = 0xFFFFFFFF;
    TitleBar::apply(
        this, dark,
        dark ? TitleBar::colorRef(colours.color(QPalette::Window).rgb()) : systemDefault,
        dark ? TitleBar::colorRef(colours.color(QPalette::WindowText).rgb()) : systemDefault);
}

void AboutDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    const QPixmap& picture = background();
    if (picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double w = width();
    const double h = height();
    const double scale = std::max(h / picture.height(), w / picture.width());
    const QRectF source((picture.width() - w / scale) * 0.5, (picture.height() - h / scale) * 0.5,
                        w / scale, h / scale);
    painter.drawPixmap(QRectF(0, 0, w, h), picture, source);
}
