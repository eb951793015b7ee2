#include "app/versioncheck.h"

#include "settings/languageengine.h"
#include "settings/version.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrlQuery>

namespace {

// The version reply is a small JSON object; anything larger is not one and is cut off.
constexpr qint64 kMaxReplyBytes = 64 * 1024;

} // namespace

const QUrl VersionCheck::kEndpoint(QStringLiteral("https://www.orvo-software.com/tessivo/"));

VersionCheck::VersionCheck(languageEngine* le, QWidget* window)
    : QObject(window), le(le), window(window)
{
    connect(&network, &QNetworkAccessManager::finished, this, &VersionCheck::onReply);
}

void VersionCheck::setEndpoint(const QUrl& url, int ms)
{
    endpoint = url;
    timeoutMs = ms;
}

void VersionCheck::check(bool asked)
{
    // Once the user has asked, every later answer is told as well.
    if (asked)
        askedByUser = true;
    // The path and query the endpoint expects: version/win/?ver=...&lang=...&bit=...
    QUrl url = endpoint.resolved(QUrl(QStringLiteral("version/win/")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ver"), QString::fromLatin1(kProgramVersion));
    query.addQueryItem(QStringLiteral("lang"), le->currentLanguage);
    query.addQueryItem(QStringLiteral("bit"), QString::number(kProgramBits));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = network.get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxReplyBytes)
            reply->abort();
    });
}

void VersionCheck::onReply(QNetworkReply* reply)
{
    reply->deleteLater();
    tell(reply);
    emit answered();
}

void VersionCheck::tell(QNetworkReply* reply)
{
    const auto text = [this](const char* key) {
        return languageEngine::text(le->updateTexts, QLatin1String(key));
    };
    // A check nobody asked for (the one at start-up) fails quietly: offline, a box over the
    // window at every start would only be in the way. Once the user has asked, failures are told.
    const auto noInformation = [&] {
        if (!askedByUser)
            return;
        QMessageBox::information(window, text("update_title"), text("no_get_info_str"),
                                 QMessageBox::Ok, QMessageBox::NoButton);
    };
    if (reply->error() != QNetworkReply::NoError) {
        noInformation();
        return;
    }
    const QByteArray body = reply->read(kMaxReplyBytes + 1);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject answer = document.object();
    const auto present = [&answer](const char* key) {
        const QJsonValue value = answer.value(QLatin1String(key));
        return !value.isUndefined() && !value.isNull();
    };
    if (body.size() > kMaxReplyBytes || document.isNull() || !present("version")
        || !present("need_update") || !present("link")) {
        noInformation();
        return;
    }
    const auto textOf = [&answer](const char* key) {
        return answer.value(QLatin1String(key)).toVariant().toString();
    };
    const QString version = textOf("version");
    if (textOf("need_update") == QLatin1String("yes")) {
        QMessageBox box(QMessageBox::Information,
                        text("update_title") + QStringLiteral(" v") + version,
                        text("update_confirm1_str") + QStringLiteral("\nv") + version
                            + QStringLiteral("\n") + text("update_confirm2_str"),
                        QMessageBox::Yes | QMessageBox::No, window);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(text("yes_btn"));
        box.button(QMessageBox::No)->setText(text("no_btn"));
        if (box.exec() != QMessageBox::Yes)
            return;
        // Only a web page is opened: a reply naming any other scheme (a file, a program) is not
        // followed.
        const QUrl link = QUrl::fromUserInput(textOf("link"));
        if (link.isValid()
            && (link.scheme() == QLatin1String("https") || link.scheme() == QLatin1String("http")))
            QDesktopServices::openUrl(link);
        return;
    }
    if (askedByUser)
        QMessageBox::information(window, text("update_title"), text("no_updates_str"));
}
