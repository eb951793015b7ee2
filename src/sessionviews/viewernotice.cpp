#include "sessionviews/viewernotice.h"

#include "sqleditor/codeeditor.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLocale>

QLabel* addViewerNotice(CodeEditor* viewer, QBoxLayout* layout)
{
    auto* label = new QLabel(layout->parentWidget());
    label->setObjectName(QStringLiteral("viewerPartNotice"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFrameShape(QFrame::StyledPanel);
    label->setMargin(4);
    label->hide();
    layout->addWidget(label);
    QObject::connect(viewer, &CodeEditor::shownPartChanged, label, [viewer, label] {
        if (!viewer->showsPart()) {
            label->hide();
            return;
        }
        const QLocale locale;
        const qsizetype shown = viewer->document()->characterCount() - 1;
        label->setText(
            QCoreApplication::translate("ViewerNotice",
                                        "Too large to show whole: this statement has %1 "
                                        "characters. The viewer shows characters %2 to %3, "
                                        "read-only; copying after selecting all copies all of it.")
                .arg(locale.toString(viewer->wholeText().size()),
                     locale.toString(viewer->shownStart() + 1),
                     locale.toString(viewer->shownStart() + shown)));
        label->show();
    });
    return label;
}

void setUpStatementDialog(QDialog* dialog, CodeEditor* viewer, QBoxLayout* layout,
                          StatementHighlighter* highlighter)
{
    dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint)
                           | Qt::WindowMaximizeButtonHint);
    viewer->setReadOnlyStyle();
    viewer->setStatementHighlighter(highlighter);
    addViewerNotice(viewer, layout);
}
