#pragma once

#include <QRgb>

class QWidget;

// The desktop window manager's title-bar colours. Only Windows has the call (DwmSetWindowAttribute
// of "dwmapi", looked up at run time); elsewhere the look-up fails and the title bar keeps the
// system look.
namespace TitleBar {

// True when the window manager's call was found; looked up once per process.
[[nodiscard]] bool available();
// Asks for a dark or light title bar with the given caption and caption-text colours; false when
// the call is not available here. Colours of 0xFFFFFFFF mean the system default.
bool apply(QWidget* window, bool dark, quint32 caption, quint32 captionText);
// A colour as the window manager takes it: red in the low byte, then green, then blue.
[[nodiscard]] quint32 colorRef(QRgb rgb);

} // namespace TitleBar
