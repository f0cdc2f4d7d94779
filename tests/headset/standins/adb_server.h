#pragma once
// The adb server of the stand-in adb.exe, as the platform tools have it: the first client
// that finds none starts one ("adb fork-server server") as a detached child of its own, on
// 127.0.0.1 at the server port, and every client's device command goes through it. The
// server is a child like any other: it belongs to the job of the client that started it
// and dies with it, and every client using it then fails.
#include <winsock2.h>

namespace standin {

// -P PORT when given (0 otherwise), else ANDROID_ADB_SERVER_PORT, else 5037.
int adbServerPort(int option);

// A connection to the running server, starting the server first when none answers.
// INVALID_SOCKET when it does not come up within five seconds.
SOCKET ensureAdbServer(int port);

// Ends this client with exit code 1 as soon as the server closes the connection.
void failWithAdbServer(SOCKET server);

// Asks a running server to end; false when none answers.
bool killAdbServer(int port);

// The server itself ("fork-server server"). It ends when asked, when the process named by
// VN_ADB_SERVER_WATCH (the test program) has ended, or, without that variable, after ten
// seconds without clients, so that no Wine prefix keeps it for ever. 1 when the port is
// taken (another server runs).
int serveAdb(int port);

} // namespace standin
