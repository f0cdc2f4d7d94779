#include "camera/test_mailbox.h"

#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "link/helpers.h"

namespace vt {

std::filesystem::path localAppData() {
    PWSTR folder = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)))
        throw std::runtime_error("no local application data folder");
    std::filesystem::path p = folder;
    CoTaskMemFree(folder);
    return p;
}

TestMailbox::TestMailbox(std::filesystem::path folder, std::size_t size) : size_(size) {
    if (folder.empty()) folder = localAppData() / L"Vantelle";
    std::filesystem::create_directories(folder);
    path_ = (folder / (L"camera-" + vn::toWide(vn::newGuid()) + L".frames")).wstring();
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(mailboxSddl, SDDL_REVISION_1, &sd, nullptr))
        throw std::runtime_error("mailbox SDDL");
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    file_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        &sa, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    LocalFree(sd);
    if (file_ == INVALID_HANDLE_VALUE) throw std::runtime_error("create mailbox");
    // Giving the size here extends the new, empty file to size_ bytes.
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READWRITE, 0, DWORD(size_), nullptr);
    if (mapping_) view_ = static_cast<std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, size_));
    if (!view_) throw std::runtime_error("map mailbox");
    std::memset(view_, 0, size_);
}

TestMailbox::~TestMailbox() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

void TestMailbox::push(const std::vector<std::uint8_t>& bgra, std::uint64_t tick) {
    OVERLAPPED at{};
    // Waits until readers have dropped their shared locks.
    if (!LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, DWORD(size_), 0, &at)) throw std::runtime_error("lock mailbox");
    // A longer picture is cut to the room after byte 16; a shorter one leaves the rest of the
    // previous picture in place.
    std::memcpy(view_ + 16, bgra.data(), std::min(bgra.size(), size_ - 16));
    std::memcpy(view_, &tick, sizeof tick);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    UnlockFileEx(file_, 0, DWORD(size_), 0, &at);
}

// With the default size this writes 3686416 - 16 = 3686400 zero bytes and tick 0. Bytes 8 to 15
// are not touched by push and keep the zeros from the constructor.
void TestMailbox::clear() { push(std::vector<std::uint8_t>(size_ - 16), 0); }

void TestMailbox::hold(bool locked) {
    OVERLAPPED at{};
    if (!(locked ? LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, DWORD(size_), 0, &at)
                 : UnlockFileEx(file_, 0, DWORD(size_), 0, &at)))
        throw std::runtime_error("lock mailbox");
}

} // namespace vt
