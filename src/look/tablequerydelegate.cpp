#include "look/tablequerydelegate.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTextOption>

TableQueryDelegate::TableQueryDelegate(const QString& styleSheet, QObject* parent)
    : QStyledItemDelegate(parent), paintCache(kMaxCacheCost), sizeCache(kMaxCacheCost),
      styleSheet(styleSheet)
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

    const QSharedPointer<QTextDocument> doc
        = document(opt.text, opt.font, option.rect.width() - 16, false);

    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, nullptr);

    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = opt.palette;
    if (opt.state & QStyle::State_Selected)
        context.palette.setColor(QPalette::Text,
                                 opt.palette.color(QPalette::Active, QPalette::HighlightedText));

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, nullptr);
    const double height = doc->documentLayout()->documentSize().height();
    painter->save();
    painter->setClipRect(textRect);
    painter->translate(textRect.left(), textRect.top() + 0.5 * (textRect.height() - height));
    doc->documentLayout()->draw(painter, context);
    painter->setClipping(false);
    painter->restore();
}
