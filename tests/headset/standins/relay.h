#pragma once
// Shared parts of the stand-in console tools (ssh.exe, adb.exe, ssh-keygen.exe): the
// call log, the environment the test sets, and the relay to the stand-in headset service.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

namespace standin {

std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);
std::wstring env(const wchar_t* name);   // empty when unset
bool envSet(const wchar_t* name);

// The argument vector exactly as the C runtime of the real tools splits the command line.
std::vector<std::wstring> arguments();

// Appends one record (the tool and its arguments) to the file named by VN_STANDIN_LOG.
void logCall(const std::wstring& tool, const std::vector<std::wstring>& args);

void writeErr(const std::string& text);
void writeOut(const std::string& text);

// Whether the comma-separated fault list of VN_HEADSET_FAULT names this fault (any value)
// for the command with this ordinal (an item "name@N" only for N; 0: whatever its N).
bool faultListed(const std::string& name, int ordinal = 0);

// A Windows path as the Linux side sees it (Wine maps every drive to a Unix folder).
std::string unixPath(const std::wstring& windowsPath);

// Runs %SSH_ASKPASS% with the prompt, as the OpenSSH client does; false when there is no
// usable askpass program or it exits non-zero. The answer is the first line of its output.
bool askPass(const std::wstring& prompt, std::string& answer);
// Whether OpenSSH would use the askpass program at all (SSH_ASKPASS, _REQUIRE, DISPLAY).
bool askPassUsable();

struct Request {
    std::string tool;      // "ssh" or "adb"
    std::string mode;      // "ssh", "shell" or "exec-out"
    std::string command;   // the remote command, UTF-8, arguments joined by blanks
    std::string user;
    std::string host;      // the host the client connects to (messages only)
    int port = 22;
    int passwordPrompts = 3;
    std::vector<std::string> keys;   // public keys of the identities offered
    bool relayInput = true;
};

// How the connection went before the command ran.
enum class Opened { ok, refused, failed };

class Connection {
public:
    ~Connection();
    // Connects to the service named by VN_HEADSET_PORT and sends the request.
    Opened open(const Request& request);
    // After the host was accepted: authentication, then the relay of the command until it
    // ends. Returns the exit code for the process.
    int run(const Request& request);
    // Whether the service went away before the exit code came.
    bool lost() const { return lost_; }
    // The command's ordinal for its home folder, as the service counts them.
    int ordinal() const { return ordinal_; }

private:
    bool sendFrame(char kind, const void* data, size_t size);
    bool receiveFrame(char& kind, std::string& payload);
    static DWORD WINAPI inputThread(void* self);

    SOCKET sock_ = INVALID_SOCKET;
    CRITICAL_SECTION sendLock_{};
    bool lockReady_ = false;
    bool lost_ = false;
    int ordinal_ = 0;
};

} // namespace standin
