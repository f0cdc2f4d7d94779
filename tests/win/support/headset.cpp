#include "support/headset.h"

#include <winsock2.h>
#include <windows.h>

#include <fstream>
#include <stdexcept>

#include "link/helpers.h"
#include "support/test_support.h"

namespace vt {

namespace {

std::filesystem::path systemOpenSsh() {
    wchar_t buffer[MAX_PATH];
    UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, n)) / L"OpenSSH";
}

std::wstring getEnv(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // On success n leaves out the terminator and is below the size. An unset variable gives 0, so
    // unset and empty both come back as an empty string.
    value.resize(n < value.size() ? n : 0);
    return value;
}

// Turns a backslash and the letter t back into a tab, and two backslashes into one. A backslash
// that ends the field has nothing to escape and is kept.
std::string unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            char c = field[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The stand-in adb.exe's server for this test program: a port of its own, so that no other
// program's server (which dies with its program) serves this one's commands, and this
// program's id, so that a server left running ends with it.
void ownAdbServer() {
    // A port already in the environment is kept, so later Headset objects go on using the first
    // one's server.
    if (!getEnv(L"ANDROID_ADB_SERVER_PORT").empty()) return;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port in the address is still 0, which makes bind choose a free one; getsockname then
    // tells which. Closing the socket leaves the number free for the server to listen on.
    bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    SetEnvironmentVariableW(L"ANDROID_ADB_SERVER_PORT", std::to_wstring(ntohs(address.sin_port)).c_str());
    SetEnvironmentVariableW(L"VN_ADB_SERVER_WATCH", std::to_wstring(GetCurrentProcessId()).c_str());
}

} // namespace

std::filesystem::path standinFolder() { return testProgramFolder() / L"standins"; }

void installStandins() {
    std::filesystem::path target = systemOpenSsh();
    std::filesystem::create_directories(target);
    for (const wchar_t* name : {L"ssh.exe", L"ssh-keygen.exe"})
        std::filesystem::copy_file(standinFolder() / name, target / name,
                                   std::filesystem::copy_options::overwrite_existing);
    std::wstring folder = standinFolder().wstring();
    std::wstring path = getEnv(L"PATH");
    // Added only when not already in front, so repeated calls do not make PATH grow.
    if (path.rfind(folder + L";", 0) != 0) SetEnvironmentVariableW(L"PATH", (folder + L";" + path).c_str());
}

void removeStandins() {
    // With an error code, a file that is already gone does not throw. This matters because the
    // destructor of StandinLink calls this function.
    std::error_code ignored;
    for (const wchar_t* name : {L"ssh.exe", L"ssh-keygen.exe"}) std::filesystem::remove(systemOpenSsh() / name, ignored);
    std::wstring folder = standinFolder().wstring() + L";";
    std::wstring path = getEnv(L"PATH");
    if (path.rfind(folder, 0) == 0) SetEnvironmentVariableW(L"PATH", path.substr(folder.size()).c_str());
}

Headset::Headset() {
    std::filesystem::path root = freshFolder(L"headset");
    home_ = root / L"home";
    std::filesystem::create_directories(home_);
    log_ = root / L"calls.log";
    SetEnvironmentVariableW(L"VN_HEADSET_HOME", home_.c_str());
    SetEnvironmentVariableW(L"VN_STANDIN_LOG", log_.c_str());
    // Faults and the system folder are opt-in: a null value deletes the variable, so nothing set
    // by an earlier test carries over.
    SetEnvironmentVariableW(L"VN_HEADSET_FAULT", nullptr);
    SetEnvironmentVariableW(L"VN_HEADSET_SYSTEM", nullptr);
    ownAdbServer();
}

Headset::~Headset() {
    for (const wchar_t* name : {L"VN_HEADSET_HOME", L"VN_STANDIN_LOG", L"VN_HEADSET_FAULT", L"VN_HEADSET_SYSTEM"})
        SetEnvironmentVariableW(name, nullptr);
}

std::filesystem::path Headset::path(const std::string& relative) const {
    std::filesystem::path p = home_;
    // Appending part by part gives native separators, so "a/b" becomes home\a\b. The argument must
    // not start with a slash, because appending a root would drop the home folder.
    for (const auto& part : std::filesystem::path(vn::toWide(relative))) p /= part;
    return p;
}

void Headset::write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path p = path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers it.
    if (!out) throw std::runtime_error("cannot write " + relative + " on the stand-in headset");
}

std::string Headset::read(const std::string& relative) const { return readAll(path(relative)); }

void Headset::fault(const std::string& faults) const {
    SetEnvironmentVariableW(L"VN_HEADSET_FAULT", faults.empty() ? nullptr : vn::toWide(faults).c_str());
}

const std::filesystem::path& Headset::systemFlatpak() {
    // An empty system_ means not asked for yet. Later calls return the same folder with its
    // contents.
    if (system_.empty()) {
        system_ = home_.parent_path() / L"system-flatpak";
        std::filesystem::create_directories(system_);
        SetEnvironmentVariableW(L"VN_HEADSET_SYSTEM", system_.c_str());
    }
    return system_;
}

std::vector<StandinCall> Headset::calls() const {
    std::vector<StandinCall> out;
    std::string text = readAll(log_);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        StandinCall call;
        size_t fieldStart = 0;
        bool first = true;
        for (;;) {
            size_t tab = line.find('\t', fieldStart);
            // The line is split at real tabs first and each field unescaped afterwards, so a tab
            // inside an argument does not split it. A line of ssh, -p and 22 gives the tool "ssh"
            // and the arguments "-p" and "22".
            std::string field = unescape(line.substr(fieldStart, tab == std::string::npos ? std::string::npos : tab - fieldStart));
            if (first) call.tool = field;
            else call.args.push_back(field);
            first = false;
            if (tab == std::string::npos) break;
            fieldStart = tab + 1;
        }
        out.push_back(call);
        start = end + 1;
    }
    return out;
}

// The application data is redirected first, in the initializer, before any program is copied.
StandinLink::StandinLink(bool usb) : appData(redirectAppData()) {
    installStandins();
    settings.host = "127.0.0.1";
    settings.usb = usb;
    address = usb ? "" : "127.0.0.1";
}

StandinLink::~StandinLink() { removeStandins(); }

} // namespace vt
