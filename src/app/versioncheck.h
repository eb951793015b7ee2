#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

class languageEngine;
class QNetworkReply;
class QWidget;

// The check for a newer version of the program. It asks the web endpoint with this version, the
// language and the word size, and tells the answer in message boxes over the window. A newer
// version is always offered; a check nobody asked for (the one at start-up) is otherwise quiet, and
// once the user has asked, failures and "no newer version" are told too.
class VersionCheck : public QObject
{
    Q_OBJECT

public:
    // Where the program asks.
    static const QUrl kEndpoint;

    // le gives the texts; window is the parent of the boxes and of this object, which it owns.
    VersionCheck(languageEngine* le, QWidget* window);

    // Where the check asks and how long a reply may take; tests point it at a server of their own.
    void setEndpoint(const QUrl& url, int timeoutMs);

    // Starts a check; askedByUser marks one the user asked for (from the about box).
    void check(bool askedByUser);

signals:
    // A reply was read and its answer told (the box closed), or it failed.
    void answered();

private:
    void onReply(QNetworkReply* reply);
    void tell(QNetworkReply* reply);

    languageEngine* le;
    QWidget* window;
    QNetworkAccessManager network;
    QUrl endpoint = kEndpoint;
    int timeoutMs = 15000;
    bool askedByUser = false;
};
