#include "capture/threadsession.h"

#include "capture/relaypump.h"

ThreadSession::ThreadSession(qintptr socketDescriptor, QString host, quint16 port, bool capture,
                             QObject* parent)
    : QObject(parent), socketDescriptor(socketDescriptor), host(std::move(host)), port(port),
      capture(capture), pump(new RelayPump(this)), handler(this)
{
    connect(&handler, &ThreadHandler::startSession, this, &ThreadSession::startSession);
    connect(&handler, &ThreadHandler::newQueries, this, &ThreadSession::newQueries);
    connect(&handler, &ThreadHandler::newDbName, this, &ThreadSession::newDbName);
    connect(&handler, &ThreadHandler::disconnectDb, this, &ThreadSession::disconnectSession);
    connect(&handler, &ThreadHandler::loginCharset, this, &ThreadSession::loginCharset);
    connect(&handler, &ThreadHandler::captureStopped, this, &ThreadSession::captureStopped);
    if (capture)
        pump->setObserver(&handler);
    connect(pump, &RelayPump::finished, this, &QObject::deleteLater);
}

ThreadSession::~ThreadSession() = default;

void ThreadSession::start()
{
    if (started || pump->isClosing())
        return;
    started = true;
    if (capture)
        handler.start();
    if (!pump->adopt(socketDescriptor)) {
        pump->close();
        return;
    }
    pump->connectToServer(host, port);
}

qint64 ThreadSession::unsentBytes(bool toServer) const
{
    return pump->unsentBytes(toServer);
}

void ThreadSession::stop()
{
    pump->close();
}
