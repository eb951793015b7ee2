#pragma once

class CodeEditor;
class QBoxLayout;
class QDialog;
class QLabel;
class StatementHighlighter;

// Appends to layout a line that tells, while viewer shows only part of a statement too large to
// lay out, which part it shows and how to get all of it; hidden while the statement is shown
// whole. The label is a child of the layout's widget.
QLabel* addViewerNotice(CodeEditor* viewer, QBoxLayout* layout);

// Sets up a dialog that lists statements above `viewer`, which shows the one chosen: no help
// button but a maximize one in the title bar; the viewer read-only, coloured by `highlighter`,
// with the notice above (addViewerNotice) appended to `layout`.
void setUpStatementDialog(QDialog* dialog, CodeEditor* viewer, QBoxLayout* layout,
                          StatementHighlighter* highlighter);
