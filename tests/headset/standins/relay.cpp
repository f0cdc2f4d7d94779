#include "relay.h"

#include <ws2tcpip.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>

namespace standin {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::wstring env(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0 || n >= value.size()) return {};
    value.resize(n);
    return value;
}

bool envSet(const wchar_t* name) {
    wchar_t probe[2];
    SetLastError(ERROR_SUCCESS);
    return GetEnvironmentVariableW(name, probe, 2) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::vector<std::wstring> arguments() {
    // The rules of the Microsoft C runtime that the real tools are built with: the program
    // name ends at the first blank outside quotes; then 2n backslashes before a quote give
    // n and the quote toggles quoting, 2n+1 give n and a literal quote, "" inside quotes
    // is a literal quote, other backslashes are literal. (Not CommandLineToArgvW, which
    // reads "" differently and would pull shell32 into every start.)
    const wchar_t* p = GetCommandLineW();
    bool quoted = false;
    while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
        if (*p == L'"') quoted = !quoted;
        ++p;
    }
    std::vector<std::wstring> out;
    for (;;) {
        while (*p == L' ' || *p == L'\t') ++p;
        if (!*p) break;
        std::wstring arg;
        quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            size_t slashes = 0;
            while (*p == L'\\') {
                ++slashes;
                ++p;
            }
            if (*p == L'"') {
                arg.append(slashes / 2, L'\\');
                if (slashes % 2) {
                    arg += L'"';
                } else if (quoted && p[1] == L'"') {
                    arg += L'"';
                    ++p;
                } else {
                    quoted = !quoted;
                }
                ++p;
            } else {
                arg.append(slashes, L'\\');
                if (*p && (quoted || (*p != L' ' && *p != L'\t'))) arg += *p++;
            }
        }
        out.push_back(arg);
    }
    return out;
}

namespace {

void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

void writeAll(HANDLE h, const char* data, size_t size) {
    while (size > 0) {
        DWORD done = 0;
        DWORD part = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!WriteFile(h, data, part, &done, nullptr) || done == 0) return;
        data += done;
        size -= done;
    }
}

void appendJson(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            const char* digits = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

} // namespace

void logCall(const std::wstring& tool, const std::vector<std::wstring>& args) {
    std::wstring path = env(L"VN_STANDIN_LOG");
    if (path.empty()) return;
    std::string record;
    appendEscaped(record, utf8(tool));
    for (const auto& a : args) {
        record += '\t';
        appendEscaped(record, utf8(a));
    }
    record += '\n';
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(h, record.data(), static_cast<DWORD>(record.size()), &done, nullptr);
    CloseHandle(h);
}

void writeErr(const std::string& text) { writeAll(GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size()); }
void writeOut(const std::string& text) { writeAll(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size()); }

bool faultListed(const std::string& name, int ordinal) {
    std::string list = utf8(env(L"VN_HEADSET_FAULT"));
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        size_t at = item.rfind('@');
        bool applies = ordinal == 0 || at == std::string::npos || std::atoi(item.c_str() + at + 1) == ordinal;
        if (item.substr(0, item.find_first_of("=@")) == name && applies) return true;
        start = end + 1;
    }
    return false;
}

std::string unixPath(const std::wstring& windowsPath) {
    if (windowsPath.empty() || windowsPath[0] == L'/') return utf8(windowsPath);
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(windowsPath.c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768) return {};
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return {};
    char* p = toUnix(full);
    if (!p) return {};
    std::string out = p;
    HeapFree(GetProcessHeap(), 0, p);
    return out;
}

bool askPassUsable() {
    std::wstring require = env(L"SSH_ASKPASS_REQUIRE");
    if (require == L"never") return false;
    if (env(L"SSH_ASKPASS").empty()) return false;
    return require == L"force" || require == L"prefer" || !env(L"DISPLAY").empty();
}

bool askPass(const std::wstring& prompt, std::string& answer) {
    answer.clear();
    if (!askPassUsable()) return false;
    std::wstring program = env(L"SSH_ASKPASS");
    auto quote = [](const std::wstring& a) {
        std::wstring out = L"\"";
        size_t slashes = 0;
        for (wchar_t c : a) {
            if (c == L'\\') { ++slashes; continue; }
            out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
            out += c;
            slashes = 0;
        }
        out.append(2 * slashes, L'\\');
        return out + L"\"";
    };
    std::wstring line = quote(program) + L" " + quote(prompt);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    HANDLE err = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &err, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = writeEnd;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    if (err) CloseHandle(err);
    if (!started) {
        CloseHandle(readEnd);
        writeErr("ssh_askpass: exec(" + utf8(program) + "): No such file or directory\r\n");
        return false;
    }
    CloseHandle(pi.hThread);
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(readEnd);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    if (code != 0) return false;
    answer = output.substr(0, output.find_first_of("\r\n"));
    return true;
}

Connection::~Connection() {
    if (sock_ != INVALID_SOCKET) closesocket(sock_);
    if (lockReady_) DeleteCriticalSection(&sendLock_);
}

bool Connection::sendFrame(char kind, const void* data, size_t size) {
    unsigned char head[5] = {static_cast<unsigned char>(kind), static_cast<unsigned char>(size >> 24),
                             static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 8),
                             static_cast<unsigned char>(size)};
    EnterCriticalSection(&sendLock_);
    bool ok = true;
    auto sendAll = [&](const char* p, size_t n) {
        while (ok && n > 0) {
            int sent = send(sock_, p, static_cast<int>(n > (1 << 20) ? (1 << 20) : n), 0);
            if (sent <= 0) ok = false;
            else {
                p += sent;
                n -= static_cast<size_t>(sent);
            }
        }
    };
    sendAll(reinterpret_cast<const char*>(head), 5);
    sendAll(static_cast<const char*>(data), size);
    LeaveCriticalSection(&sendLock_);
    return ok;
}

bool Connection::receiveFrame(char& kind, std::string& payload) {
    auto receiveAll = [&](char* p, size_t n) {
        while (n > 0) {
            int got = recv(sock_, p, static_cast<int>(n > (1 << 20) ? (1 << 20) : n), 0);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    };
    unsigned char head[5];
    if (!receiveAll(reinterpret_cast<char*>(head), 5)) return false;
    size_t size = (size_t(head[1]) << 24) | (size_t(head[2]) << 16) | (size_t(head[3]) << 8) | size_t(head[4]);
    kind = static_cast<char>(head[0]);
    payload.resize(size);
    return size == 0 || receiveAll(payload.data(), size);
}

Opened Connection::open(const Request& request) {
    InitializeCriticalSection(&sendLock_);
    lockReady_ = true;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Opened::failed;
    std::wstring portText = env(L"VN_HEADSET_PORT");
    int port = _wtoi(portText.c_str());
    if (port <= 0 || port > 65535) {
        writeErr("headset stand-in: VN_HEADSET_PORT is not set; is the stand-in service running?\r\n");
        return Opened::refused;
    }
    std::wstring home = env(L"VN_HEADSET_HOME");
    std::string homeUnix = unixPath(home);
    if (homeUnix.empty()) {
        writeErr("headset stand-in: VN_HEADSET_HOME does not name the test's headset home folder\r\n");
        return Opened::failed;
    }
    std::wstring system = env(L"VN_HEADSET_SYSTEM");
    sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock_ == INVALID_SOCKET) return Opened::failed;
    BOOL noDelay = TRUE;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Opened::refused;

    std::string header = "{\"tool\":";
    appendJson(header, request.tool);
    header += ",\"mode\":";
    appendJson(header, request.mode);
    header += ",\"command\":";
    appendJson(header, request.command);
    header += ",\"home\":";
    appendJson(header, homeUnix);
    header += ",\"system\":";
    appendJson(header, system.empty() ? std::string() : unixPath(system));
    header += ",\"faults\":";
    appendJson(header, utf8(env(L"VN_HEADSET_FAULT")));
    header += ",\"user\":";
    appendJson(header, request.user);
    header += ",\"host\":";
    appendJson(header, request.host);
    header += ",\"port\":" + std::to_string(request.port);
    header += ",\"passwordPrompts\":" + std::to_string(request.passwordPrompts);
    // The test's switches for the headset's tools travel with the command.
    header += ",\"env\":{";
    bool firstVariable = true;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* v = block; *v; v += wcslen(v) + 1) {
            std::string entry = utf8(v);
            size_t eq = entry.find('=');
            if (eq == std::string::npos || eq == 0 || entry.rfind("VANTELLE_", 0) != 0) continue;
            if (!firstVariable) header += ',';
            firstVariable = false;
            appendJson(header, entry.substr(0, eq));
            header += ':';
            appendJson(header, entry.substr(eq + 1));
        }
        FreeEnvironmentStringsW(block);
    }
    header += "}";
    header += ",\"keys\":[";
    for (size_t i = 0; i < request.keys.size(); ++i) {
        if (i) header += ',';
        appendJson(header, request.keys[i]);
    }
    header += "]}";
    if (!sendFrame('H', header.data(), header.size())) return Opened::failed;
    char kind = 0;
    std::string payload;
    if (!receiveFrame(kind, payload)) return Opened::failed;
    if (kind == 'F') return Opened::refused;
    ordinal_ = std::atoi(payload.c_str());
    return kind == 'G' ? Opened::ok : Opened::failed;
}

DWORD WINAPI Connection::inputThread(void* self) {
    auto* c = static_cast<Connection*>(self);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    static char buffer[1 << 20];
    DWORD got = 0;
    while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        if (!c->sendFrame('I', buffer, got)) return 0;
    }
    c->sendFrame('E', nullptr, 0);
    return 0;
}

int Connection::run(const Request& request) {
    if (!sendFrame('S', nullptr, 0)) return 255;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    bool outOpen = out && out != INVALID_HANDLE_VALUE;
    char kind = 0;
    std::string payload;
    while (receiveFrame(kind, payload)) {
        switch (kind) {
        case 'O':
            if (outOpen) {
                const char* p = payload.data();
                size_t n = payload.size();
                while (n > 0) {
                    DWORD done = 0;
                    if (!WriteFile(out, p, static_cast<DWORD>(n), &done, nullptr) || done == 0) {
                        outOpen = false;   // the reader went away: drop the rest, as ssh does
                        break;
                    }
                    p += done;
                    n -= done;
                }
            }
            break;
        case 'R':
            writeAll(err, payload.data(), payload.size());
            break;
        case 'C':
            if (outOpen) CloseHandle(out);
            SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
            outOpen = false;
            break;
        case 'A': {
            std::string answer;
            bool ok = askPass(wide(payload), answer);
            std::string reply = (ok ? "1" : "0") + answer;
            if (!sendFrame('P', reply.data(), reply.size())) return 255;
            SecureZeroMemory(answer.data(), answer.size());
            SecureZeroMemory(reply.data(), reply.size());
            break;
        }
        case 'K':
            if (request.relayInput) {
                HANDLE t = CreateThread(nullptr, 0, inputThread, this, 0, nullptr);
                if (t) CloseHandle(t);
            }
            break;
        case 'X':
            return std::atoi(payload.c_str());
        default:
            break;
        }
    }
    lost_ = true;
    if (request.tool == "ssh") {
        writeErr("Connection to " + request.host + " closed by remote host.\r\n");
        return 255;
    }
    writeErr("error: closed\n");
    return 1;
}

} // namespace standin
