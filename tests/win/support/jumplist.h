#pragma once
// The stand-in jump list (tests/standins/jumplist): registered for this test's prefix, with
// a fresh log of the calls it receives.
#include <filesystem>
#include <string>
#include <vector>

namespace vt {

struct JumpListTask {
    std::string path, arguments, title, icon, iconIndex;
};

class JumpList {
public:
    // Registers the stand-in under HKLM\Software\Classes\CLSID for the destination list, the
    // object collection and the shell link, and points VN_JUMPLIST_LOG at a fresh file.
    JumpList();
    ~JumpList();
    JumpList(const JumpList&) = delete;
    JumpList& operator=(const JumpList&) = delete;

    // VN_JUMPLIST_FAIL: calls to fail from now on, e.g. "CommitList"; empty: none.
    void fail(const std::wstring& calls) const;
    // Every call in order: "SetAppID", "BeginList", "CommitList failed", "task"...
    std::vector<std::string> calls() const;
    // The tasks of the last committed list; empty when none was committed.
    std::vector<JumpListTask> committed() const;
    // Forgets the calls so far.
    void clear() const;
    // The taskbar list's overlays since then, each "icon" or "none" and the description
    // (calls to the stand-in's taskbar list, see TaskbarClass).
    std::vector<std::vector<std::string>> overlays() const;

private:
    std::vector<std::vector<std::string>> records() const;
    std::filesystem::path log_;
};

// CLSID_TaskbarList served by another DLL while this lives (the stand-in's taskbar list, or
// a missing file); the prefix's own registration comes back afterwards.
class TaskbarClass {
public:
    explicit TaskbarClass(const std::wstring& dll);
    ~TaskbarClass();
    TaskbarClass(const TaskbarClass&) = delete;
    TaskbarClass& operator=(const TaskbarClass&) = delete;
    static std::wstring standin();  // the stand-in DLL's path

private:
    bool had_ = false;
    std::wstring old_;
};

} // namespace vt
