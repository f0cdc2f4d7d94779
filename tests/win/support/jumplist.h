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

private:
    std::vector<std::vector<std::string>> records() const;
    std::filesystem::path log_;
};

} // namespace vt
