/*
 * Turns the mailbox's BGRA picture into the two output formats, supplies black pictures in both,
 * and decides whether a mailbox's path and access list are acceptable. The converters trust the
 * caller for buffers of the full fixed size and write nothing past the visible width of a row. The
 * two checks work on text and values already gathered, open no file, and refuse whatever does not
 * match exactly. They are independent of each other, so a caller needs both answers.
 */
#include "camera_format.h"

#include <algorithm>
#include <cstring>

namespace vn::camera {

// The source rows are packed without gaps, while the target's follow dstStride. It is signed: with
// a negative stride, dst has to point at the top picture row, which then lies last in memory.
void bgraToRgb32(const std::uint8_t* bgra, std::uint8_t* dst, std::ptrdiff_t dstStride) {
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = bgra + std::size_t(row) * width * 4;
        std::uint8_t* out = dst + row * dstStride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel;
            // Copied through a local because the byte pointers carry no promise of 4-byte
            // alignment.
            std::memcpy(&pixel, in + x * 4, 4);
            pixel |= 0xff000000u;  // little-endian: the fourth byte
            std::memcpy(out + x * 4, &pixel, 4);
        }
    }
}

namespace {

// BT.709 video range in 8-bit fixed point (coefficients times 256).
inline std::uint8_t luma(int b, int g, int r) { return std::uint8_t(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16); }

} // namespace

// Walks the picture in 2 x 2 blocks, writing four luma bytes and one U/V pair for each. This
// relies on width and height being even; an odd size would read and write past the edge.
void bgraToNv12(const std::uint8_t* bgra, std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv,
                std::ptrdiff_t uvStride) {
    constexpr std::size_t rowBytes = std::size_t(width) * 4;
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* top = bgra + std::size_t(row) * rowBytes;
        const std::uint8_t* bottom = top + rowBytes;
        std::uint8_t* y0 = y + row * yStride;
        std::uint8_t* y1 = y0 + yStride;
        // Two picture rows share one chroma row: rows 0 and 1 use chroma row 0, rows 2 and 3 use
        // row 1.
        std::uint8_t* c = uv + (row / 2) * uvStride;
        for (int x = 0; x < width; x += 2) {
            const std::uint8_t* a = top + x * 4;
            const std::uint8_t* b = bottom + x * 4;
            // Black gives (128 >> 8) + 16 = 16 and white (220 * 255 + 128 >> 8) + 16 = 219 + 16 =
            // 235, so no clamping is needed.
            y0[x] = luma(a[0], a[1], a[2]);
            y0[x + 1] = luma(a[4], a[5], a[6]);
            y1[x] = luma(b[0], b[1], b[2]);
            y1[x + 1] = luma(b[4], b[5], b[6]);
            // Sums of four pixels, 0 to 1020, left undivided so that the mean is rounded once,
            // together with the coefficients.
            int sb = a[0] + a[4] + b[0] + b[4];
            int sg = a[1] + a[5] + b[1] + b[5];
            int sr = a[2] + a[6] + b[2] + b[6];
            // The shift by 10 removes the factor 256 and the four pixels; 512 is half a unit for
            // rounding. Each row of coefficients adds up to 0, so greys give 128. Full blue gives
            // (112 * 1020 + 512 >> 10) + 128 = 240 and full yellow 16, the two extremes.
            c[x] = std::uint8_t(((-26 * sr - 86 * sg + 112 * sb + 512) >> 10) + 128);
            c[x + 1] = std::uint8_t(((112 * sr - 102 * sg - 10 * sb + 512) >> 10) + 128);
        }
    }
}

void blackRgb32(std::uint8_t* dst, std::ptrdiff_t dstStride) {
    constexpr std::uint8_t pixel[4] = {0, 0, 0, 255};
    for (int row = 0; row < height; ++row) {
        std::uint8_t* out = dst + row * dstStride;
        for (int x = 0; x < width; ++x) std::memcpy(out + x * 4, pixel, 4);
    }
}

// Video-range black is luma 16 with neutral chroma 128; zeros would show as green. A chroma row is
// width bytes too: width / 2 pairs of two bytes.
void blackNv12(std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv, std::ptrdiff_t uvStride) {
    for (int row = 0; row < height; ++row) std::memset(y + row * yStride, 16, width);
    for (int row = 0; row < height / 2; ++row) std::memset(uv + row * uvStride, 128, width);
}

namespace {

// Independent of the locale. Letters outside A to Z compare exactly, so a difference in case there
// leads to a refusal.
wchar_t asciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

// The size test comes first because std::equal reads as many characters from b as a has.
bool sameFolderName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return asciiLower(x) == asciiLower(y); });
}

// "X:\" followed by non-empty parts separated by single backslashes; none of them "." or
// "..", ending in a dot or a blank, or holding a control character, '/' or ':'.
bool wellFormedLocalPath(std::wstring_view p) {
    // The length test guards the three index reads and refuses a bare drive root such as "C:\".
    if (p.size() < 4 || !((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) || p[1] != L':' ||
        p[2] != L'\\')
        return false;
    std::wstring_view rest = p.substr(3);
    while (true) {
        std::size_t end = rest.find(L'\\');
        std::wstring_view part = rest.substr(0, end);
        // Catches doubled and trailing backslashes as empty parts, and "." and ".." by their last
        // dot. Windows drops trailing dots and blanks, so such a name could open a different file
        // than the text says. The empty test has to precede back().
        if (part.empty() || part.back() == L'.' || part.back() == L' ') return false;
        for (wchar_t c : part)
            if (c < 0x20 || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
                c == L'>' || c == L'|')
                return false;
        if (end == std::wstring_view::npos) return true;
        rest = rest.substr(end + 1);
    }
}

bool mailboxFileName(std::wstring_view name) {
    constexpr std::wstring_view prefix = L"camera-", suffix = L".frames";
    // 7 + 36 + 7 = 50 characters. With the length settled first, the substr calls cannot start out
    // of range.
    if (name.size() != prefix.size() + 36 + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    std::wstring_view guid = name.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < guid.size(); ++i) {
        wchar_t c = guid[i];
        // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != L'-' : !((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

} // namespace

bool mailboxPathAcceptable(std::wstring_view path, const std::vector<std::wstring>& localAppDataFolders) {
    if (!wellFormedLocalPath(path)) return false;
    std::size_t fileStart = path.rfind(L'\\') + 1;
    if (!mailboxFileName(path.substr(fileStart))) return false;
    std::wstring_view folder = path.substr(0, fileStart - 1);
    std::size_t vantelleStart = folder.rfind(L'\\') + 1;
    // For a file directly under the drive, folder is "C:" and rfind finds nothing; npos + 1 wraps
    // to 0, which the test below 3 refuses.
    if (vantelleStart < 3 || !sameFolderName(folder.substr(vantelleStart), L"Vantelle")) return false;
    std::wstring_view parent = folder.substr(0, vantelleStart - 1);
    // Trailing backslashes are trimmed because parent has none. Roots must be well formed too, so
    // an empty entry or a bare drive matches nothing.
    for (std::wstring_view root : localAppDataFolders) {
        while (root.size() > 3 && root.back() == L'\\') root.remove_suffix(1);
        if (wellFormedLocalPath(root) && sameFolderName(root, parent)) return true;
    }
    return false;
}

bool mailboxAccessAcceptable(const AccessList& list) {
    constexpr std::uint32_t fileAllAccess = 0x001f01ff, genericAll = 0x10000000;
    constexpr std::uint32_t fileGenericRead = 0x00120089, genericRead = 0x80000000;
    struct Wanted {
        const char* sid;
        std::uint32_t mapped, generic;
    };
    static constexpr Wanted wanted[] = {
        {"S-1-3-4", fileAllAccess, genericAll},      // owner rights
        {"S-1-5-19", fileGenericRead, genericRead},  // Local Service
        {"S-1-5-18", fileAllAccess, genericAll},     // Local System
    };
    // A file without a discretionary list is open to everyone, so a missing list is refused. The
    // exact count leaves no room for an additional entry.
    if (!list.present || !list.isProtected || list.entries.size() != std::size(wanted)) return false;
    for (const Wanted& w : wanted) {
        auto match = [&](const AccessEntry& e) {
            return e.type == 0 && e.flags == 0 && e.sid == w.sid && (e.mask == w.mapped || e.mask == w.generic);
        };
        // Three entries, three different SIDs and one match for each mean that no entry is left
        // over. Local System listed twice with owner rights missing has the right size but fails
        // here. Masks must be equal, so extra rights fail as well.
        if (std::count_if(list.entries.begin(), list.entries.end(), match) != 1) return false;
    }
    return true;
}

} // namespace vn::camera
