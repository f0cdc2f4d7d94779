#pragma once
// The media source's side of the camera mailbox: opened read-only after the checks that
// keep a caller-chosen path from being shown, read under the shared lock.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera_format.h"

namespace vn::camera {

// The local application data folders of the PC's user profiles, where mailboxes lie.
std::vector<std::wstring> localAppDataFolders();

// The access list of a security descriptor; false when it cannot be read.
bool accessListOf(PSECURITY_DESCRIPTOR descriptor, AccessList& list);
// The access list of an open file; false when it cannot be read. In a file of its own:
// Wine does not keep a file's list, so its tests link a stand-in.
bool readAccessList(HANDLE file, AccessList& list);

class MailboxReader {
public:
    MailboxReader() = default;
    ~MailboxReader() { close(); }
    MailboxReader(const MailboxReader&) = delete;
    MailboxReader& operator=(const MailboxReader&) = delete;

    // Opens the mailbox only when it is a regular local file of the mailbox's size, reached
    // without reparse points, in a Vantelle folder of a user's local application data, with
    // the mailbox's protected access list. Returns whether it is open; a closed reader
    // shows black.
    bool open(const std::wstring& path);
    void close();
    bool isOpen() const { return view_ != nullptr; }

    // One picture under the shared lock; black while the tick is 0 or the reader is
    // closed. Returns the tick read (0 for black).
    std::uint64_t readRgb32(std::uint8_t* dst, std::ptrdiff_t stride);
    std::uint64_t readNv12(std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv, std::ptrdiff_t uvStride);

private:
    bool lockShared();
    void unlock();
    std::uint64_t tick() const;

    HANDLE file_ = INVALID_HANDLE_VALUE;
    HANDLE mapping_ = nullptr;
    const std::uint8_t* view_ = nullptr;
};

} // namespace vn::camera
