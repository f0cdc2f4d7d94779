#include "support/jumplist.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/headset.h"
#include "support/test_support.h"

namespace vt {

namespace {

void registerClass(const wchar_t* clsid, const std::wstring& dll) {
    const std::wstring key = std::wstring(L"Software\\Classes\\CLSID\\") + clsid + L"\\InprocServer32";
    const wchar_t* model = L"Apartment";
    if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, dll.c_str(),
                        static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS ||
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"ThreadingModel", REG_SZ, model,
                        static_cast<DWORD>((wcslen(model) + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        throw std::runtime_error("cannot register the stand-in jump list");
}

} // namespace

JumpList::JumpList() : log_(freshFolder(L"jumplist") / L"calls.log") {
    const std::wstring dll = (standinFolder() / L"vt-jumplist.dll").wstring();
    registerClass(L"{77F10CF0-3DB5-4966-B520-B7C54FD35ED6}", dll);
    registerClass(L"{2D3468C1-36A7-43B6-AC24-D3F02FD9607A}", dll);
    // Wine's shell link does not give its title back; the stand-in's keeps it.
    registerClass(L"{00021401-0000-0000-C000-000000000046}", dll);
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

std::vector<std::vector<std::string>> JumpList::records() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readAll(log_));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        out.push_back(fields);
    }
    return out;
}

std::vector<std::string> JumpList::calls() const {
    std::vector<std::string> out;
    for (const auto& r : records()) out.push_back(r[0]);
    return out;
}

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
