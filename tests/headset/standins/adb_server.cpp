/*
 * Plays the adb server as a loopback listener whose open connections matter more than their data.
 * ensureAdbServer connects to it, or starts this same program with fork-server and polls until the
 * port answers; failWithAdbServer then watches that connection and ends the client when it breaks.
 * serveAdb gives each connection a thread that discards input until the peer closes or sends kill.
 * Besides that word, the end of a watched process or, without one, about ten idle seconds stop the
 * server.
 */
#include "adb_server.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "relay.h"

namespace standin {
namespace {

bool startSockets() {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

SOCKET connectTo(int port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    const sockaddr_in address = loopback(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

// adb starts its server as a detached child that holds none of the client's handles.
bool startServer(int port) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::wstring line = L"\"" + std::wstring(self, n) + L"\" -P " + std::to_wstring(port) + L" fork-server server";
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;  // no standard handles at all
    PROCESS_INFORMATION created{};
    // CreateProcessW may write to the command line, hence the mutable buffer. A server that
    // inherited the client's output pipe would keep the pipe's reader from seeing its end.
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &info, &created))
        return false;
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return true;
}

std::atomic<int> clients{0};
std::atomic<ULONGLONG> lastClient{0};

DWORD WINAPI serveClient(void* raw) {
    const SOCKET c = reinterpret_cast<SOCKET>(raw);
    char buffer[64];
    int got;
    while ((got = recv(c, buffer, sizeof buffer, 0)) > 0)
        if (std::string(buffer, static_cast<size_t>(got)).rfind("kill", 0) == 0) ExitProcess(0);
    closesocket(c);
    // Stamped before the count drops: in the other order endWhenIdle could see no clients beside
    // an old time and exit at once.
    lastClient = GetTickCount64();
    --clients;
    return 0;
}

DWORD WINAPI watchOwner(void* process) {
    WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
    ExitProcess(0);
}

DWORD WINAPI endWhenIdle(void*) {
    for (;;) {
        Sleep(1000);
        if (clients == 0 && GetTickCount64() - lastClient > 10000) ExitProcess(0);
    }
}

// The server sends nothing, so recv blocks until the connection ends.
DWORD WINAPI watchServer(void* raw) {
    char byte;
    while (recv(reinterpret_cast<SOCKET>(raw), &byte, 1, 0) > 0) {
    }
    writeErr("adb: the adb server went away\n");
    ExitProcess(1);
}

} // namespace

int adbServerPort(int option) {
    if (option > 0) return option;
    const int fromEnvironment = _wtoi(env(L"ANDROID_ADB_SERVER_PORT").c_str());
    return fromEnvironment > 0 && fromEnvironment < 65536 ? fromEnvironment : 5037;
}

SOCKET ensureAdbServer(int port) {
    if (!startSockets()) return INVALID_SOCKET;
    SOCKET s = connectTo(port);
    if (s != INVALID_SOCKET || !startServer(port)) return s;
    for (int waited = 0; waited < 5000 && s == INVALID_SOCKET; waited += 50) {
        Sleep(50);
        s = connectTo(port);
    }
    return s;
}

void failWithAdbServer(SOCKET server) {
    CloseHandle(CreateThread(nullptr, 0, watchServer, reinterpret_cast<void*>(server), 0, nullptr));
}

bool killAdbServer(int port) {
    if (!startSockets()) return false;
    const SOCKET s = connectTo(port);
    if (s == INVALID_SOCKET) return false;
    send(s, "kill", 4, 0);
    char byte;
    // Returns once the server's exit has closed the connection.
    while (recv(s, &byte, 1, 0) > 0) {
    }
    closesocket(s);
    return true;
}

int serveAdb(int port) {
    if (!startSockets()) return 1;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL exclusive = TRUE;
    // Must precede bind. When two clients start a server at once, the second server fails to bind
    // and returns 1, and both clients reach the first.
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    const sockaddr_in address = loopback(port);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0)
        return 1;
    // Left at 0, the idle time would count from system start, and endWhenIdle could exit before
    // the first client.
    lastClient = GetTickCount64();
    const DWORD owner = static_cast<DWORD>(_wtoi(env(L"VN_ADB_SERVER_WATCH").c_str()));
    // The idle limit applies only when the variable names no process or that process cannot be
    // opened.
    HANDLE watched = owner ? OpenProcess(SYNCHRONIZE, FALSE, owner) : nullptr;
    CloseHandle(watched ? CreateThread(nullptr, 0, watchOwner, watched, 0, nullptr)
                        : CreateThread(nullptr, 0, endWhenIdle, nullptr, 0, nullptr));
    for (;;) {
        const SOCKET c = accept(listener, nullptr, nullptr);
        if (c == INVALID_SOCKET) continue;
        // Counted before the thread exists, so endWhenIdle sees the client even if its thread
        // starts late.
        ++clients;
        CloseHandle(CreateThread(nullptr, 0, serveClient, reinterpret_cast<void*>(c), 0, nullptr));
    }
}

} // namespace standin
