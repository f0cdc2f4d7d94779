/*
 * Finds and opens the mailbox file, checks the opened handle, and copies its picture out as RGB32
 * or NV12. Opening accepts a path only against the local application data folders gathered from
 * the registry, then maps the file read-only once type, size, real path, drive and access list
 * have passed. Each read takes a shared file lock, looks at the counter at the start of the view
 * and converts the pixels behind the header while still locked. When there is no view, no lock or
 * a zero counter, the reader paints black, so the caller's buffer is filled either way.
 */
#include "mailbox_reader.h"

#include <sddl.h>

#include <atomic>
#include <cstring>

namespace vn::camera {

namespace {

constexpr wchar_t profileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr wchar_t shellFolders[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// A missing value, a type outside flags and a value too long for the buffer all come back as an
// empty string, which callers treat as absent.
std::wstring readString(HKEY key, const wchar_t* subkey, const wchar_t* name, DWORD flags) {
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(key, subkey, name, flags, nullptr, value, &size) != ERROR_SUCCESS) return {};
    return value;
}

bool sameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

std::vector<std::wstring> localAppDataFolders() {
    std::vector<std::wstring> folders;
    HKEY profiles = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, profileList, 0, KEY_READ | KEY_WOW64_64KEY, &profiles) != ERROR_SUCCESS)
        return folders;
    wchar_t sid[256];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW overwrites length with the length of the name it found, so it must be
        // reset for each key.
        DWORD length = 256;
        if (RegEnumKeyExW(profiles, i, sid, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // RegGetValueW expands a REG_EXPAND_SZ value and then counts it as REG_SZ, so this flag
        // alone accepts both kinds.
        std::wstring home = readString(profiles, sid, L"ProfileImagePath", RRF_RT_REG_SZ);
        if (home.empty()) continue;
        folders.push_back(home + L"\\AppData\\Local");
        // A moved local application data folder, where this user's hive is loaded and
        // readable; %USERPROFILE% is the only variable it may use.
        std::wstring moved = readString(HKEY_USERS, (sid + std::wstring(shellFolders)).c_str(), L"Local AppData",
                                        RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND);
        constexpr std::wstring_view variable = L"%USERPROFILE%";
        if (moved.size() >= variable.size() && sameText(moved.substr(0, variable.size()), std::wstring(variable)))
            moved = home + moved.substr(variable.size());
        // A value with any other variable left in it is dropped. One that was never moved repeats
        // the folder added above, so the list can hold duplicates.
        if (!moved.empty() && moved.find(L'%') == std::wstring::npos) folders.push_back(moved);
    }
    RegCloseKey(profiles);
    return folders;
}

bool accessListOf(PSECURITY_DESCRIPTOR descriptor, AccessList& list) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    list = {};
    if (!GetSecurityDescriptorControl(descriptor, &control, &revision) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return false;
    // A null DACL grants everyone access while an empty one grants nobody any, so null is reported
    // as not present rather than as a list without entries.
    list.present = present && dacl;
    list.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; list.present && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return false;
        // Type 2 stands for any entry that is neither allow nor deny; it is still listed, with no
        // mask or SID, so that the caller sees it.
        AccessEntry entry{2, header->AceFlags, 0, {}};
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Both kinds share one layout: header, mask, then the SID.
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            entry.type = header->AceType == ACCESS_ALLOWED_ACE_TYPE ? 0 : 1;
            entry.mask = ace->Mask;
            wchar_t* sid = nullptr;
            if (ConvertSidToStringSidW(&ace->SidStart, &sid)) {
                // Narrowing loses nothing, as a string SID such as S-1-5-18 is plain ASCII.
                for (const wchar_t* c = sid; *c; ++c) entry.sid.push_back(char(*c));
                LocalFree(sid);
            }
        }
        list.entries.push_back(std::move(entry));
    }
    return true;
}

bool MailboxReader::open(const std::wstring& path) {
    close();
    if (!mailboxPathAcceptable(path, localAppDataFolders())) return false;
    // Read-only, with the sharing the writer's delete-on-close needs; a link at the
    // file itself is opened as the link, never followed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Stored before the checks, so that close() releases the handle on every failure below.
    file_ = file;

    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    LARGE_INTEGER size{};
    bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                   GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
                   !(tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) &&
                   GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
                   standard.NumberOfLinks == 1 && GetFileSizeEx(file, &size) && size.QuadPart == LONGLONG(mailboxSize);
    // The path the handle really reached: a junction or link in one of the folders, or a
    // short name, gives another one.
    wchar_t reached[1024] = {};
    // When the buffer is too small the call returns the size it needs, so a length of 1023 or more
    // is a failure too. For C:\a\b the result must be \\?\C:\a\b, ignoring case.
    DWORD length = regular ? GetFinalPathNameByHandleW(file, reached, 1023, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS) : 0;
    bool direct = length > 0 && length < 1023 && sameText(reached, L"\\\\?\\" + path);
    wchar_t drive[] = {path[0], L':', L'\\', 0};
    UINT driveType = GetDriveTypeW(drive);
    bool local = driveType == DRIVE_FIXED || driveType == DRIVE_REMOVABLE || driveType == DRIVE_RAMDISK;
    AccessList access;
    if (!regular || !direct || !local || !readAccessList(file, access) || !mailboxAccessAcceptable(access)) {
        close();
        return false;
    }
    // Zero sizes map the file at its current length, which was checked above to be exactly
    // mailboxSize.
    mapping_ = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_) view_ = static_cast<const std::uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, mailboxSize));
    if (!view_) close();
    return view_ != nullptr;
}

// Each member is reset once released, so calling this again, or after an open that got only part
// of the way, does nothing further.
void MailboxReader::close() {
    if (view_) UnmapViewOfFile(view_);
    view_ = nullptr;
    if (mapping_) CloseHandle(mapping_);
    mapping_ = nullptr;
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool MailboxReader::lockShared() {
    // The writer holds its lock for one copy at most; a writer that keeps it longer gets
    // black pictures instead of a stalled camera.
    const bool locked = grantedWithin(
        mailboxLockWait,
        [this] {
            // The zeroed offset starts the range at byte 0, and unlock() must name the same range.
            // Without the exclusive flag the lock is shared, so several readers can hold it
            // together.
            OVERLAPPED at{};
            return LockFileEx(file_, LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(mailboxSize), 0, &at) != FALSE;
        },
        [] { return std::chrono::steady_clock::now(); }, [] { Sleep(1); });
    // Keeps the reads of the mapped view from being moved ahead of the lock, which is taken on the
    // file and not on that memory.
    if (locked) std::atomic_thread_fence(std::memory_order_seq_cst);
    return locked;
}

void MailboxReader::unlock() {
    OVERLAPPED at{};
    UnlockFileEx(file_, 0, DWORD(mailboxSize), 0, &at);
}

// Needs a mapped view and the shared lock held; zero means there is no picture to show.
std::uint64_t MailboxReader::tick() const {
    std::uint64_t value;
    std::memcpy(&value, view_, sizeof value);
    return value;
}

// Returns the counter of the picture copied, or 0 when black was written. A reader that was never
// opened takes the black path, which the stream's worker relies on when it has no mailbox.
std::uint64_t MailboxReader::readRgb32(std::uint8_t* dst, std::ptrdiff_t stride) {
    std::uint64_t t = 0;
    if (view_ && lockShared()) {
        t = tick();
        if (t) bgraToRgb32(view_ + headerSize, dst, stride);
        unlock();
    }
    if (!t) blackRgb32(dst, stride);
    return t;
}

// The planes are passed separately: for a pitch of 1280 and 720 rows, makeSample puts uv 921600
// bytes after y.
std::uint64_t MailboxReader::readNv12(std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv,
                                      std::ptrdiff_t uvStride) {
    std::uint64_t t = 0;
    if (view_ && lockShared()) {
        t = tick();
        if (t) bgraToNv12(view_ + headerSize, y, yStride, uv, uvStride);
        unlock();
    }
    // Black is written after the unlock, so the writer does not wait for it.
    if (!t) blackNv12(y, yStride, uv, uvStride);
    return t;
}

} // namespace vn::camera
