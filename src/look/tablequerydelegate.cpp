#include "look/tablequerydelegate.h"

#include "look/contrast.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextOption>

#include <algorithm>

namespace {

// Selected rows are few: their documents need a small cache only.
constexpr qsizetype kSelectedCacheCost = TableQueryDelegate::kMaxCacheCost / 8;
// What text wants against its background.
constexpr double kTextContrast = 4.5;

} // namespace

TableQueryDelegate::TableQueryDelegate(const QString& styleSheet, QObject* parent)
    : QStyledItemDelegate(parent), paintCache(kMaxCacheCost), sizeCache(kMaxCacheCost),
      selectedCache(kSelectedCacheCost), styleSheet(styleSheet)
{
    prototype.setDefaultStyleSheet(styleSheet);
}

QSharedPointer<QTextDocument> TableQueryDelegate::document(const QString& text, const QFont& font,
                                                           double width, bool wrap) const
{
    auto& cache = wrap ? sizeCache : paintCache;
    const auto setUp = [&text, &font](QTextDocument* doc) {
        doc->setDocumentMargin(0);
        doc->setDefaultFont(font);
        doc->setHtml(text);
    };

    QSharedPointer<QTextDocument> doc;
    if (QSharedPointer<QTextDocument>* hit = cache.object(text)) {
        doc = *hit;
        if (doc->defaultFont() != font)
            setUp(doc.get());
    } else {
        // A clone comes with the style sheet already parsed: parsing it anew for every statement
        // cost more than the statement's own HTML.
        doc = QSharedPointer<QTextDocument>(prototype.clone());
        setUp(doc.get());
        const qsizetype cost = text.size() / kCharsPerCostUnit + 1;
        if (cost <= kMaxCacheCost)
            cache.insert(text, new QSharedPointer<QTextDocument>(doc), cost);
    }

    const QTextOption::WrapMode mode
        = wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap;
    if (doc->defaultTextOption().wrapMode() != mode) {
        QTextOption option = doc->defaultTextOption();
        option.setWrapMode(mode);
        doc->setDefaultTextOption(option);
    }
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    return doc;
}

QSharedPointer<QTextDocument> TableQueryDelegate::selectedDocument(const QString& text,
                                                                   const QFont& font, double width,
                                                                   const QColor& background,
                                                                   const QColor& selectedText) const
{
    const QString key = background.name() + selectedText.name() + text;
    QSharedPointer<QTextDocument> doc;
    if (QSharedPointer<QTextDocument>* hit = selectedCache.object(key);
        hit && (*hit)->defaultFont() == font) {
        doc = *hit;
    } else {
        doc = QSharedPointer<QTextDocument>(document(text, font, width, false)->clone());
        // No colour needs to read better than the selection's own text does.
        const double wanted = std::min(kTextContrast, contrastRatio(selectedText, background));
        // The runs of one colour first, then each recoloured: changing formats while walking the
        // fragments would move them.
        struct Run
        {
            int start;
            int length;
            QColor color;
        };
        QList<Run> runs;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                if (!fragment.isValid() || !format.hasProperty(QTextFormat::ForegroundBrush))
                    continue;
                const QColor color = format.foreground().color();
                const QColor readable
                    = readableColorEitherWay(color, background, selectedText, wanted);
                if (readable != color)
                    runs.append({fragment.position(), fragment.length(), readable});
            }
        }
        for (const Run& run : std::as_const(runs)) {
            QTextCursor cursor(doc.get());
            cursor.setPosition(run.start);
            cursor.setPosition(run.start + run.length, QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setForeground(run.color);
            cursor.mergeCharFormat(format);
        }
        const qsizetype cost = text.size() / kCharsPerCostUnit + 1;
        if (cost <= kSelectedCacheCost)
            selectedCache.insert(key, new QSharedPointer<QTextDocument>(doc), cost);
    }
    if (doc->textWidth() != width)
        doc->setTextWidth(width);
    return doc;
}

QSize TableQueryDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QSharedPointer<QTextDocument> doc = document(opt.text, opt.font, opt.rect.width(), true);
    return QSize(int(doc->idealWidth()), int(doc->documentLayout()->documentSize().height()));
}

void TableQueryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();

    const bool selected = opt.state & QStyle::State_Selected;
    // The colours the style paints the selection in.
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (opt.state & QStyle::State_Active)                                ? QPalette::Active
                                                                            : QPalette::Inactive;
    const QColor selectedText = opt.palette.color(group, QPalette::HighlightedText);
    const double width = option.rect.width() - 16;
    const QSharedPointer<QTextDocument> doc = selected
        ? selectedDocument(opt.text, opt.font, width, opt.palette.color(group, QPalette::Highlight),
                           selectedText)
        : document(opt.text, opt.font, width, false);

    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, nullptr);

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = opt.palette;
    if (selected)
        context.palette.setColor(QPalette::Text, selectedText);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, nullptr);
    const double height = doc->documentLayout()->documentSize().height();
    painter->save();
    painter->setClipRect(textRect);
    painter->translate(textRect.left(), textRect.top() + 0.5 * (textRect.height() - height));
    doc->documentLayout()->draw(painter, context);
    painter->setClipping(false);
    painter->restore();
}
