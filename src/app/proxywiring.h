#pragma once

class MainWindow;
class ProxyServer;

// The connections between the capture proxy and the main window, made once at start-up: the
// window's start and stop buttons drive the proxy; a failed start, the proxy's activity rates,
// server statistics, server and database states and running out of descriptors reach the window.
void connectProxyToWindow(ProxyServer& proxy, MainWindow& window);
