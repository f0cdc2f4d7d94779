#pragma once
// The camera mailbox as the media source reads it, and the pictures it makes of it.
// No Windows header: also built natively for the sanitizer tests and the benchmarks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vn::camera {

constexpr int width = 1280;
constexpr int height = 720;
constexpr std::size_t headerSize = 16;  // tick (8 bytes), reserved (8 bytes)
constexpr std::size_t pictureSize = std::size_t(width) * height * 4;
constexpr std::size_t mailboxSize = headerSize + pictureSize;
constexpr std::int64_t frameDuration = 333333;  // 100-ns units, 30 frames per second

// RGB32 rows top-down at dstStride bytes from the mailbox's BGRA picture; the fourth
// byte of every pixel becomes 255.
void bgraToRgb32(const std::uint8_t* bgra, std::uint8_t* dst, std::ptrdiff_t dstStride);
// NV12 (BT.709, video range) from the mailbox's BGRA picture: the luma plane at y, the
// interleaved U/V plane (half size) at uv; chroma from the mean of each 2 x 2 block.
void bgraToNv12(const std::uint8_t* bgra, std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv,
                std::ptrdiff_t uvStride);
// The pictures shown while there is none: black.
void blackRgb32(std::uint8_t* dst, std::ptrdiff_t dstStride);
void blackNv12(std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv, std::ptrdiff_t uvStride);

// How long a reader waits for the mailbox's lock before it shows black: the writer holds
// it for one copy.
constexpr std::chrono::milliseconds mailboxLockWait{50};

// Asks attempt() until it grants, with pause() between asks, until bound has passed by
// now(). A bound by the clock, not by a count of asks: one Sleep(1) may last a scheduler
// tick (about 15 ms) on Windows.
template <class Attempt, class Now, class Pause>
bool grantedWithin(std::chrono::milliseconds bound, Attempt attempt, Now now, Pause pause) {
    const auto until = now() + bound;
    while (!attempt()) {
        if (now() >= until) return false;
        pause();
    }
    return true;
}

// True when path names a mailbox file directly inside a "Vantelle" folder of one of the
// given local application data folders: a drive-letter path with backslashes, no "." or
// ".." parts, no stream names, and a file name "camera-", a GUID in upper case and
// ".frames". Folder names compare without regard to ASCII case.
bool mailboxPathAcceptable(std::wstring_view path, const std::vector<std::wstring>& localAppDataFolders);

// The discretionary access list of a file, as the checks need it.
struct AccessEntry {
    int type;            // 0: allowed, 1: denied, other values: anything else
    unsigned flags;      // inheritance flags
    std::uint32_t mask;  // rights as stored (generic rights are mapped at creation)
    std::string sid;     // in string form, S-1-...
};
struct AccessList {
    bool present = false;
    bool isProtected = false;  // nothing inherited from the folder
    std::vector<AccessEntry> entries;
};

// True only for the mailbox's own list: protected, and exactly full access for the owner
// rights principal and Local System and read access for Local Service, in any order.
bool mailboxAccessAcceptable(const AccessList& list);

} // namespace vn::camera
