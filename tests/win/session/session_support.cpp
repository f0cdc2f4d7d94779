/*
 * Gives the session tests their process-wide setup, a thread-safe record of events, and a way to
 * run this program again as a child. The global environment starts the Windows services before the
 * first test and stops them after the last. EventLog takes events from a session's callback while
 * the test thread waits on or copies the same log, all under one mutex. runCopy sets a variable
 * around the child's run, and isChild reads it there, so a test can tell which process it is in.
 */
#include "session/session_support.h"

#include <winsock2.h>
#include <mfapi.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "link/helpers.h"
#include "support/test_support.h"

namespace vt {
namespace {

// COM, Winsock and Media Foundation for the whole program, as VantelleMain has them.
class SessionEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WSADATA wsa;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
        ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    }
    void TearDown() override {
        // Shut down in the reverse order of SetUp.
        MFShutdown();
        WSACleanup();
        CoUninitialize();
    }
};
// The initializer registers the environment before main runs. GoogleTest owns the object and
// deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

} // namespace

void EventLog::add(vn::Event event) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Frames never enter log, so waitFor with the frame type can only time out.
        if (event.type == vn::EventType::frame) ++frameCount;
        else log.push_back(std::move(event));
    }
    changed.notify_all();
}

// The condition is tested before any waiting, so an event already logged returns at once and a
// timeout of 0 is a plain lookup. Nothing is consumed: repeated calls give the same first match.
// Empty on timeout.
std::optional<vn::Event> EventLog::waitFor(int type, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex);
    std::optional<vn::Event> found;
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const vn::Event& e : log)
            if (e.type == type) {
                found = e;
                return true;
            }
        return false;
    });
    return found;
}

std::vector<int> EventLog::types() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int> out;
    for (const vn::Event& e : log) out.push_back(e.type);
    return out;
}

std::vector<vn::Event> EventLog::events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

int EventLog::frames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frameCount;
}

int freeUdpPort() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in any{};
    // The port stays 0, which lets the system choose a free one; getsockname then reads it back.
    any.sin_family = AF_INET;
    bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any);
    int length = sizeof any;
    getsockname(s, reinterpret_cast<sockaddr*>(&any), &length);
    closesocket(s);
    return ntohs(any.sin_port);
}

vn::Settings standinSettings(bool usb) {
    vn::Settings s;
    s.host = usb ? "usb-fixture" : "127.0.0.1";
    s.usb = usb;
    s.audio = true;
    s.port = freeUdpPort();
    return s;
}

// Only presence counts: the call returns the value's length, 1 for "1", and 0 when the variable is
// not set.
bool isChild() {
    wchar_t value[8] = {};
    return GetEnvironmentVariableW(L"VN_SESSION_CHILD", value, 8) > 0;
}

ChildRun runCopy(const std::filesystem::path& folder, const std::string& templateText, const std::string& filter) {
    std::filesystem::create_directories(folder);
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::filesystem::path copy = folder / std::filesystem::path(std::wstring(self, n)).filename();
    std::filesystem::copy_file(std::wstring(self, n), copy, std::filesystem::copy_options::overwrite_existing);
    // The tests' own sink writer, which Wine loads from the program's folder.
    const std::filesystem::path writer = std::filesystem::path(std::wstring(self, n)).parent_path() / L"mfreadwrite.dll";
    if (std::filesystem::exists(writer))
        std::filesystem::copy_file(writer, folder / L"mfreadwrite.dll", std::filesystem::copy_options::overwrite_existing);
    if (!templateText.empty()) {
        // Binary mode keeps the line feeds from becoming CR LF, which the shell would take as part
        // of the commands.
        std::ofstream out(folder / L"stream.sh", std::ios::binary);
        out << templateText;
    }
    // The child inherits this process's environment, so the variable is set just for the run and
    // removed afterwards; otherwise isChild would be true here too.
    SetEnvironmentVariableW(L"VN_SESSION_CHILD", L"1");
    const Run run = runProgram(copy.wstring(), {L"--gtest_filter=" + vn::toWide(filter)}, 120000);
    SetEnvironmentVariableW(L"VN_SESSION_CHILD", nullptr);
    return {run.exitCode, run.output};
}

std::string describe(const std::vector<int>& types) {
    // The order must match the numeric event types from 0; other values print "?". Types 2 and 3
    // give "[started, ended]".
    static const char* const names[] = {"info", "error", "started", "ended", "headsetRecording",
                                        "headsetRecorded", "saved", "frame"};
    std::string out;
    for (int t : types) out += std::string(out.empty() ? "" : ", ") + (t >= 0 && t < 8 ? names[t] : "?");
    return "[" + out + "]";
}

} // namespace vt
