#pragma once

#include <QCache>
#include <QSharedPointer>
#include <QStyledItemDelegate>
#include <QTextDocument>

// Statement cells whose display text is highlighted HTML. Laying out rich text is costly, so
// every statement text becomes a document once and is reused through two caches: one for the
// unwrapped layout that paint uses, one for the wrapped layout that sizeHint measures.
class TableQueryDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    TableQueryDelegate(const QString& styleSheet, QObject* parent = nullptr);

    // Each cache holds at most this many units; a unit is a started block of 64 characters, so
    // about 131072 characters of statement text stay laid out per cache.
    static constexpr qsizetype kMaxCacheCost = 2048;
    static constexpr qsizetype kCharsPerCostUnit = 64;

    [[nodiscard]] QSharedPointer<QTextDocument> document(const QString& text, const QFont& font,
                                                         double width, bool wrap) const;

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The document painted in a selected row: the statement's colours moved towards the
    // selection's text colour until each reads on the selection's background as well as that
    // text does
    // (at most the 4.5:1 that text wants), so no keyword or number fades into the selection.
    [[nodiscard]] QSharedPointer<QTextDocument> selectedDocument(const QString& text,
                                                                 const QFont& font, double width,
                                                                 const QColor& background,
                                                                 const QColor& selectedText) const;

    // The cache holds one reference to each document and every caller of document() another, so
    // an evicted document lives on until its last user lets it go.
    mutable QCache<QString, QSharedPointer<QTextDocument>> paintCache;
    mutable QCache<QString, QSharedPointer<QTextDocument>> sizeCache;
    // Documents of selected rows, by selection colours and text; few rows are selected at once.
    mutable QCache<QString, QSharedPointer<QTextDocument>> selectedCache;
    QString styleSheet;

private:
    // An empty document holding the style sheet; every cached document starts as its clone.
    QTextDocument prototype;
};
