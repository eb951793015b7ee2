// The GUI-thread side of the database monitor: which snapshots count, and where they go.
#include "proxy/proxyserver.h"

#include "proxy/monitortables.h"

void ProxyServer::applyMonitorSnapshot(quint64 generation, MonitorSnapshot snapshot)
{
    // Of an earlier start, of a start already stopped, or arriving after the stop.
    if (!running || generation != monitorGeneration->load())
        return;
    emit databaseStateChanged(snapshot.available, snapshot.error);
    MonitorTables(sessions, language).apply(snapshot);
    emit monitorStatistics(snapshot);
}
