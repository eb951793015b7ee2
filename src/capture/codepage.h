#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QStringDecoder;

// Text conversion for captured statement bytes, over Qt's ICU-backed decoders.
//
// Decoders are stateless: every statement is converted on its own, and an incomplete multi-byte
// tail becomes a replacement character instead of vanishing into the decoder's state. One decoder
// per name is kept for the life of the thread.

// The decoder registered under name, or null when the conversion library knows no such name.
[[nodiscard]] QStringDecoder* cachedDecoder(const QByteArray& name);

// Decodes one statement with a cached decoder: no state from the previous one, and a multi-byte
// sequence cut off at the end becomes a replacement character.
[[nodiscard]] QString decodeWith(QStringDecoder* decoder, QByteArrayView bytes);

// Converts bytes in a Windows code page (1250, 1251, 1252, 1256, 1257, 932, 936, 950, 20866,
// 21866, 51949) to text, mapping them as the platform's own conversion does. Returns a null
// string when the code page is unknown or there are no bytes, the two cases where that
// conversion reports failure; bytes that do not map become replacement characters.
[[nodiscard]] QString codePageToText(unsigned codePage, QByteArrayView bytes);
