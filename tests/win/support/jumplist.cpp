#include "support/jumplist.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/headset.h"
#include "support/test_support.h"

namespace vt {

JumpList::JumpList() : log_(freshFolder(L"jumplist") / L"calls.log") {
    const std::wstring dll = (standinFolder() / L"vt-jumplist.dll").wstring();
    registerStandinClass(L"{77F10CF0-3DB5-4966-B520-B7C54FD35ED6}", dll);
    registerStandinClass(L"{2D3468C1-36A7-43B6-AC24-D3F02FD9607A}", dll);
    // Wine's shell link does not give its title back; the stand-in's keeps it.
    registerStandinClass(L"{00021401-0000-0000-C000-000000000046}", dll);
    SetEnvironmentVariableW(L"VN_JUMPLIST_LOG", log_.c_str());
    SetEnvironmentVariableW(L"VN_JUMPLIST_FAIL", nullptr);
}

JumpList::~JumpList() {
    // Only the variables are cleared here; the three class registrations stay.
    SetEnvironmentVariableW(L"VN_JUMPLIST_LOG", nullptr);
    SetEnvironmentVariableW(L"VN_JUMPLIST_FAIL", nullptr);
}

void JumpList::fail(const std::wstring& calls) const {
    SetEnvironmentVariableW(L"VN_JUMPLIST_FAIL", calls.empty() ? nullptr : calls.c_str());
}

std::vector<std::vector<std::string>> JumpList::records() const { return tabRecords(readAll(log_)); }

std::vector<std::string> JumpList::calls() const {
    std::vector<std::string> out;
    // Even an empty line yields one field from tabRecords, so r[0] exists.
    for (const auto& r : records()) out.push_back(r[0]);
    return out;
}

// Replays the log: BeginList starts an empty list and CommitList makes it the result. After task
// A, CommitList, BeginList, task B and "CommitList failed", the result is still A, because the
// failed record has another name.
std::vector<JumpListTask> JumpList::committed() const {
    std::vector<JumpListTask> building, last;
    for (const auto& r : records()) {
        if (r[0] == "BeginList") building.clear();
        if (r[0] == "task" && r.size() == 6) building.push_back({r[1], r[2], r[3], r[4], r[5]});
        if (r[0] == "CommitList") last = building;
    }
    return last;
}

void JumpList::clear() const { std::ofstream(log_, std::ios::trunc); }

std::vector<std::vector<std::string>> JumpList::overlays() const {
    std::vector<std::vector<std::string>> out;
    for (auto& r : records())
        if (r[0] == "SetOverlayIcon") out.emplace_back(r.begin() + 1, r.end());
    return out;
}

namespace {
constexpr const wchar_t* taskbarClsid = L"{56FDF344-FD6D-11d0-958A-006097C9A090}";
constexpr const wchar_t* taskbarKey = L"Software\\Classes\\CLSID\\{56FDF344-FD6D-11d0-958A-006097C9A090}";
} // namespace

TaskbarClass::TaskbarClass(const std::wstring& dll) {
    wchar_t old[MAX_PATH] = {};
    DWORD size = sizeof old;
    const std::wstring server = std::wstring(taskbarKey) + L"\\InprocServer32";
    // Read before registering, which overwrites this value.
    had_ = RegGetValueW(HKEY_LOCAL_MACHINE, server.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) == ERROR_SUCCESS;
    old_ = old;
    registerStandinClass(taskbarClsid, dll);
}

TaskbarClass::~TaskbarClass() {
    if (had_) registerStandinClass(taskbarClsid, old_);
    else RegDeleteTreeW(HKEY_LOCAL_MACHINE, taskbarKey);
}

std::wstring TaskbarClass::standin() { return (standinFolder() / L"vt-jumplist.dll").wstring(); }

} // namespace vt
