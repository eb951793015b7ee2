#include "capture/codepage.h"

#include <QStringDecoder>

#include <memory>
#include <unordered_map>

QStringDecoder* cachedDecoder(const QByteArray& name)
{
    // Unknown names are cached too (as null), so a session in an odd character set asks once.
    thread_local std::unordered_map<std::string, std::unique_ptr<QStringDecoder>> decoders;
    const std::string key(name.constData(), size_t(name.size()));
    auto it = decoders.find(key);
    if (it == decoders.end()) {
        auto decoder
            = std::make_unique<QStringDecoder>(name.constData(), QStringDecoder::Flag::Stateless);
        if (!decoder->isValid())
            decoder.reset();
        it = decoders.emplace(key, std::move(decoder)).first;
    }
    return it->second.get();
}

QString codePageToText(unsigned codePage, QByteArrayView bytes)
{
    const char* name = nullptr;
    switch (codePage) {
    case 1250:
        name = "windows-1250";
        break;
    case 1251:
        name = "windows-1251";
        break;
    case 1252:
        name = "windows-1252";
        break;
    case 1256:
        name = "windows-1256";
        break;
    case 1257:
        name = "windows-1257";
        break;
    case 932:
        // Microsoft's Shift_JIS, with its NEC and IBM extensions.
        name = "windows-31j";
        break;
    case 936:
        name = "windows-936";
        break;
    case 950:
        name = "windows-950";
        break;
    case 20866:
        name = "KOI8-R";
        break;
    case 21866:
        name = "KOI8-U";
        break;
    case 51949:
        name = "EUC-KR";
        break;
    default:
        return QString();
    }
    if (bytes.isEmpty())
        return QString();
    QStringDecoder* decoder = cachedDecoder(QByteArray(name));
    if (!decoder)
        return QString();
    QString text = decodeWith(decoder, bytes);
    return text.isEmpty() ? QString() : text;
}

QString decodeWith(QStringDecoder* decoder, QByteArrayView bytes)
{
    decoder->resetState();
    QString text = decoder->decode(bytes);
    // The library reports a multi-byte sequence cut off at the end as an error and drops it;
    // show that it was there.
    if (decoder->hasError())
        text.append(QChar::ReplacementCharacter);
    return text;
}
