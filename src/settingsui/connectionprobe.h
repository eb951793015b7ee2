#pragma once

#include "settings/settings.h"

#include <QObject>
#include <QString>

// The connection test's worker: opens and closes one uniquely named connection for a profile.
// It runs on a thread of its own (a WorkerThread of the profiles dialog), because the drivers
// connect synchronously and may take their whole 5 s time-outs; the connection is created, used
// and removed there, as Qt SQL requires.
class ConnectionProbe : public QObject
{
    Q_OBJECT

public:
    // On the probe's thread; answers with probed.
    void probe(const Profile& profile);

signals:
    // ok: the server accepted the login; otherwise error holds the driver's text (or ours).
    void probed(bool ok, const QString& error);
};
