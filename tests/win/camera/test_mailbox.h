#pragma once
// A camera mailbox written the way the program's virtual camera writes it: the tests'
// writer side until they drive the real one.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vt {

constexpr wchar_t mailboxSddl[] = L"D:P(A;;GA;;;OW)(A;;GR;;;LS)(A;;GA;;;SY)";

class TestMailbox {
public:
    // A new mailbox file "camera-GUID.frames" in folder (default: Vantelle in the local
    // application data folder), size bytes long.
    explicit TestMailbox(std::filesystem::path folder = {}, std::size_t size = 3686416);
    ~TestMailbox();
    TestMailbox(const TestMailbox&) = delete;
    TestMailbox& operator=(const TestMailbox&) = delete;

    // Picture first, then the tick, under the exclusive lock.
    void push(const std::vector<std::uint8_t>& bgra, std::uint64_t tick);
    void clear();
    // Takes or lets go of the writer's exclusive lock, as a writer in the middle of a copy.
    void hold(bool locked);
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE mapping_ = nullptr;
    std::uint8_t* view_ = nullptr;
    std::size_t size_;
};

std::filesystem::path localAppData();

} // namespace vt
