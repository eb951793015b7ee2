#pragma once

#include <QColor>

// Colour contrast as the Web Content Accessibility Guidelines define it: text wants 4.5:1 against
// what is behind it, the boundary of a control 3:1.

// The relative luminance of a colour's sRGB value, 0 (black) to 1 (white); alpha is ignored.
[[nodiscard]] double relativeLuminance(const QColor& color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
[[nodiscard]] double contrastRatio(const QColor& a, const QColor& b);
// from blended towards to by percent (0 gives from, 100 gives to), alpha opaque.
[[nodiscard]] QColor mixedColor(const QColor& from, const QColor& to, int percent);
// text itself when it has at least `ratio` against background, else text blended towards
// `towards` (in steps of 5 percent) just far enough to reach it; `towards` in the end.
[[nodiscard]] QColor readableColor(const QColor& text, const QColor& background,
                                   const QColor& towards, double ratio);
// The same, blended towards `towards` or towards its opposite (black for a light one, white for a
// dark one), whichever keeps more of text's own colour; `towards` when neither reaches `ratio`
// before it is reached itself.
[[nodiscard]] QColor readableColorEitherWay(const QColor& text, const QColor& background,
                                            const QColor& towards, double ratio);
