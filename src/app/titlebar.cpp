#include "app/titlebar.h"

#include <QLibrary>
#include <QWidget>

namespace TitleBar {
namespace {

// DwmSetWindowAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) returning HRESULT.
using SetWindowAttribute = long (*)(void*, unsigned long, const void*, unsigned long);

// Window attributes of the call: dark mode, caption colour, caption text colour.
constexpr unsigned long kImmersiveDarkMode = 20;
constexpr unsigned long kCaptionColor = 35;
constexpr unsigned long kTextColor = 36;

SetWindowAttribute resolved()
{
    static const auto function = reinterpret_cast<SetWindowAttribute>(
        QLibrary::resolve(QStringLiteral("dwmapi"), "DwmSetWindowAttribute"));
    return function;
}

} // namespace

bool available()
{
    return resolved() != nullptr;
}

bool apply(QWidget* window, bool dark, quint32 caption, quint32 captionText)
{
    const SetWindowAttribute set = resolved();
    if (set == nullptr || window == nullptr)
        return false;
    auto* handle = reinterpret_cast<void*>(window->winId());
    const quint32 darkValue = dark ? 1 : 0;
    set(handle, kImmersiveDarkMode, &darkValue, sizeof darkValue);
    set(handle, kCaptionColor, &caption, sizeof caption);
    set(handle, kTextColor, &captionText, sizeof captionText);
    return true;
}

quint32 colorRef(QRgb rgb)
{
    return quint32(qRed(rgb)) | (quint32(qGreen(rgb)) << 8) | (quint32(qBlue(rgb)) << 16);
}

} // namespace TitleBar
