#pragma once

class CodeEditor;
class QBoxLayout;
class QLabel;

// Appends to layout a line that tells, while viewer shows only part of a statement too large to
// lay out, which part it shows and how to get all of it; hidden while the statement is shown
// whole. The label is a child of the layout's widget.
QLabel* addViewerNotice(CodeEditor* viewer, QBoxLayout* layout);
