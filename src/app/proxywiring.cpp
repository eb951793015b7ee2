#include "app/proxywiring.h"

#include "app/mainwindow.h"
#include "proxy/proxyserver.h"

void connectProxyToWindow(ProxyServer& proxy, MainWindow& window)
{
    QObject::connect(&proxy, &ProxyServer::profilerActivity, &window,
                     &MainWindow::updateProfilerActivity);
    QObject::connect(&proxy, &ProxyServer::monitorStatistics, &window,
                     &MainWindow::monitorStatisticsUpdate);
    QObject::connect(&window, &MainWindow::startBtnPress, &proxy, &ProxyServer::startProxy);
    QObject::connect(&window, &MainWindow::stopBtnPress, &proxy, &ProxyServer::stopProxy);
    QObject::connect(&proxy, &ProxyServer::startFailed, &window, &MainWindow::onProxyStartFailed);
    QObject::connect(&proxy, &ProxyServer::serverStateChanged, &window,
                     &MainWindow::onServerStateChanged);
    QObject::connect(&proxy, &ProxyServer::databaseStateChanged, &window,
                     &MainWindow::onDatabaseStateChanged);
    QObject::connect(&proxy, &ProxyServer::openFilesExhausted, &window,
                     &MainWindow::onOpenFilesExhausted);
}
