#pragma once

class MainWindow;
class ProxyServer;

// The connections between the capture proxy and the main window, made once at start-up: the
// window's start and stop buttons drive the proxy; a failed start, the proxy's activity rates,
// server statistics and server and database states reach the window.
void connectProxyToWindow(ProxyServer& proxy, MainWindow& window);
