#pragma once
// The process's multiplayer endpoint as the host sees it: launch settings, the `_vuvoziNet`
// script object and the two shutdowns. Main thread only.

/// Hands the command line's role ("server", "client" or ""), connect address, port and client limit
/// to the multiplayer layer; called once at start-up.
void setNetLaunch(const char* role, const char* connect, int port, int maxClients);

/// Closes the server and client endpoints on a world swap.
void netShutdownWorld();

/// Closes the endpoint at host shutdown.
void netShutdown();
