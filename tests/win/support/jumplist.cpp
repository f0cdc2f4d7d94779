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
    SetEnvironmentVariableW(L"VN_JUMPLIST_LOG", nullptr);
    SetEnvironmentVariableW(L"VN_JUMPLIST_FAIL", nullptr);
}

void JumpList::fail(const std::wstring& calls) const {
    SetEnvironmentVariableW(L"VN_JUMPLIST_FAIL", calls.empty() ? nullptr : calls.c_str());
}

std::vector<std::vector<std::string>> JumpList::records() const { return tabRecords(readAll(log_)); }

std::vector<std::string> JumpList::calls() const {
    std::vector<std::string> out;
    // r[0] exists even for a blank line, because tabRecords gives every line at least one field.
    for (const auto& r : records()) out.push_back(r[0]);
    return out;
}

// Replays the log: BeginList drops tasks gathered so far, and only an exact "CommitList" publishes
// them. After BeginList, task A, CommitList, BeginList, task B, "CommitList failed", the result is
// still A.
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

} // namespace vt
