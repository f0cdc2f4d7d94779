#include "camera_format.h"

#include <algorithm>
#include <cstring>

#if defined(__aarch64__) || defined(_M_ARM64)
#define VN_CAMERA_NEON 1
#include <arm_neon.h>
#elif defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define VN_CAMERA_SSE2 1
#include <emmintrin.h>
#endif

namespace vn::camera {

void bgraToRgb32(const std::uint8_t* bgra, std::uint8_t* dst, std::ptrdiff_t dstStride) {
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* in = bgra + std::size_t(row) * width * 4;
        std::uint8_t* out = dst + row * dstStride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t pixel;
            std::memcpy(&pixel, in + x * 4, 4);
            pixel |= 0xff000000u;  // little-endian: the fourth byte
            std::memcpy(out + x * 4, &pixel, 4);
        }
    }
}

namespace {

// BT.709 video range in 8-bit fixed point (coefficients times 256).
inline std::uint8_t luma(int b, int g, int r) { return std::uint8_t(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16); }
// From the sums of a 2 x 2 block (coefficients times 1024).
inline std::uint8_t chromaU(int sb, int sg, int sr) { return std::uint8_t(((-26 * sr - 86 * sg + 112 * sb + 512) >> 10) + 128); }
inline std::uint8_t chromaV(int sb, int sg, int sr) { return std::uint8_t(((112 * sr - 102 * sg - 10 * sb + 512) >> 10) + 128); }

// Two rows of luma and their row of chroma, from column x on, one pixel pair at a time.
void nv12Tail(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* c, int x) {
    for (; x < width; x += 2) {
        const std::uint8_t* p = a + x * 4;
        const std::uint8_t* q = b + x * 4;
        y0[x] = luma(p[0], p[1], p[2]);
        y0[x + 1] = luma(p[4], p[5], p[6]);
        y1[x] = luma(q[0], q[1], q[2]);
        y1[x + 1] = luma(q[4], q[5], q[6]);
        const int sb = p[0] + p[4] + q[0] + q[4], sg = p[1] + p[5] + q[1] + q[5], sr = p[2] + p[6] + q[2] + q[6];
        c[x] = chromaU(sb, sg, sr);
        c[x + 1] = chromaV(sb, sg, sr);
    }
}

#if VN_CAMERA_SSE2
// Blue, green and red of eight pixels as 16-bit lanes.
struct Channels {
    __m128i b, g, r;
};

inline Channels channels(const std::uint8_t* p) {
    const __m128i mask = _mm_set1_epi32(0xff);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    auto pick = [&](int shift) {
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, shift), mask), _mm_and_si128(_mm_srli_epi32(hi, shift), mask));
    };
    return {pick(0), pick(8), pick(16)};
}

// 47 r + 157 g + 16 b + 128 stays below 65536: unsigned 16-bit arithmetic is exact.
inline __m128i luma8(const Channels& c) {
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(47)), _mm_mullo_epi16(c.g, _mm_set1_epi16(157)));
    sum = _mm_add_epi16(sum, _mm_add_epi16(_mm_slli_epi16(c.b, 4), _mm_set1_epi16(128)));
    return _mm_add_epi16(_mm_srli_epi16(sum, 8), _mm_set1_epi16(16));
}

// Sums of the four pixels of each 2 x 2 block: four blocks as 32-bit lanes.
inline __m128i blockSums(__m128i top, __m128i bottom) { return _mm_madd_epi16(_mm_add_epi16(top, bottom), _mm_set1_epi16(1)); }

// (k1 x + k2 y + k3 z + 512) >> 10, + 128, for four blocks, in 32-bit lanes.
inline __m128i chroma4(__m128i x, __m128i y, __m128i z, short k1, short k2, short k3) {
    const __m128i xy = _mm_unpacklo_epi16(_mm_packs_epi32(x, x), _mm_packs_epi32(y, y));
    const __m128i z1 = _mm_unpacklo_epi16(_mm_packs_epi32(z, z), _mm_set1_epi16(1));
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(xy, _mm_set_epi16(k2, k1, k2, k1, k2, k1, k2, k1)),
                                      _mm_madd_epi16(z1, _mm_set_epi16(512, k3, 512, k3, 512, k3, 512, k3)));
    return _mm_add_epi32(_mm_srai_epi32(sum, 10), _mm_set1_epi32(128));
}
#endif

} // namespace

void bgraToNv12(const std::uint8_t* bgra, std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv,
                std::ptrdiff_t uvStride) {
    constexpr std::size_t rowBytes = std::size_t(width) * 4;
    for (int row = 0; row < height; row += 2) {
        const std::uint8_t* a = bgra + std::size_t(row) * rowBytes;
        const std::uint8_t* b = a + rowBytes;
        std::uint8_t* y0 = y + row * yStride;
        std::uint8_t* y1 = y0 + yStride;
        std::uint8_t* c = uv + (row / 2) * uvStride;
        int x = 0;
#if VN_CAMERA_SSE2
        for (; x + 16 <= width; x += 16) {
            const Channels a0 = channels(a + x * 4), a1 = channels(a + x * 4 + 32);
            const Channels b0 = channels(b + x * 4), b1 = channels(b + x * 4 + 32);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), _mm_packus_epi16(luma8(a0), luma8(a1)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), _mm_packus_epi16(luma8(b0), luma8(b1)));
            __m128i out[2];
            for (int half = 0; half < 2; ++half) {
                const Channels& top = half ? a1 : a0;
                const Channels& bottom = half ? b1 : b0;
                const __m128i sb = blockSums(top.b, bottom.b), sg = blockSums(top.g, bottom.g), sr = blockSums(top.r, bottom.r);
                const __m128i u = chroma4(sr, sg, sb, -26, -86, 112), v = chroma4(sr, sg, sb, 112, -102, -10);
                out[half] = _mm_or_si128(u, _mm_slli_epi32(v, 16));  // U, V as 16-bit pairs
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c + x), _mm_packus_epi16(out[0], out[1]));
        }
#elif VN_CAMERA_NEON
        for (; x + 16 <= width; x += 16) {
            const uint8x16x4_t p = vld4q_u8(a + x * 4), q = vld4q_u8(b + x * 4);
            auto luma16 = [](const uint8x16x4_t& v) {
                auto half = [](uint8x8_t b, uint8x8_t g, uint8x8_t r) {
                    uint16x8_t s = vmull_u8(r, vdup_n_u8(47));
                    s = vmlal_u8(s, g, vdup_n_u8(157));
                    s = vmlal_u8(s, b, vdup_n_u8(16));
                    return vadd_u8(vrshrn_n_u16(s, 8), vdup_n_u8(16));
                };
                return vcombine_u8(half(vget_low_u8(v.val[0]), vget_low_u8(v.val[1]), vget_low_u8(v.val[2])),
                                   half(vget_high_u8(v.val[0]), vget_high_u8(v.val[1]), vget_high_u8(v.val[2])));
            };
            vst1q_u8(y0 + x, luma16(p));
            vst1q_u8(y1 + x, luma16(q));
            // Pairwise sums of each row, then both rows: eight blocks.
            const int16x8_t sb = vreinterpretq_s16_u16(vaddq_u16(vpaddlq_u8(p.val[0]), vpaddlq_u8(q.val[0])));
            const int16x8_t sg = vreinterpretq_s16_u16(vaddq_u16(vpaddlq_u8(p.val[1]), vpaddlq_u8(q.val[1])));
            const int16x8_t sr = vreinterpretq_s16_u16(vaddq_u16(vpaddlq_u8(p.val[2]), vpaddlq_u8(q.val[2])));
            auto chroma = [&](int16_t kr, int16_t kg, int16_t kb) {
                auto half = [&](int16x4_t r, int16x4_t g, int16x4_t bl) {
                    int32x4_t s = vmull_n_s16(r, kr);
                    s = vmlal_n_s16(s, g, kg);
                    s = vmlal_n_s16(s, bl, kb);
                    return vaddq_s32(vshrq_n_s32(vaddq_s32(s, vdupq_n_s32(512)), 10), vdupq_n_s32(128));
                };
                const int32x4_t lo = half(vget_low_s16(sr), vget_low_s16(sg), vget_low_s16(sb));
                const int32x4_t hi = half(vget_high_s16(sr), vget_high_s16(sg), vget_high_s16(sb));
                return vqmovun_s16(vcombine_s16(vmovn_s32(lo), vmovn_s32(hi)));
            };
            uint8x8x2_t out;
            out.val[0] = chroma(-26, -86, 112);
            out.val[1] = chroma(112, -102, -10);
            vst2_u8(c + x, out);
        }
#endif
        nv12Tail(a, b, y0, y1, c, x);
    }
}

void blackRgb32(std::uint8_t* dst, std::ptrdiff_t dstStride) {
    constexpr std::uint8_t pixel[4] = {0, 0, 0, 255};
    for (int row = 0; row < height; ++row) {
        std::uint8_t* out = dst + row * dstStride;
        for (int x = 0; x < width; ++x) std::memcpy(out + x * 4, pixel, 4);
    }
}

void blackNv12(std::uint8_t* y, std::ptrdiff_t yStride, std::uint8_t* uv, std::ptrdiff_t uvStride) {
    for (int row = 0; row < height; ++row) std::memset(y + row * yStride, 16, width);
    for (int row = 0; row < height / 2; ++row) std::memset(uv + row * uvStride, 128, width);
}

namespace {

wchar_t asciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c; }

bool sameFolderName(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) { return asciiLower(x) == asciiLower(y); });
}

// "X:\" followed by non-empty parts separated by single backslashes; none of them "." or
// "..", ending in a dot or a blank, or holding a control character, '/' or ':'.
bool wellFormedLocalPath(std::wstring_view p) {
    if (p.size() < 4 || !((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) || p[1] != L':' ||
        p[2] != L'\\')
        return false;
    std::wstring_view rest = p.substr(3);
    while (true) {
        std::size_t end = rest.find(L'\\');
        std::wstring_view part = rest.substr(0, end);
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
    if (name.size() != prefix.size() + 36 + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    std::wstring_view guid = name.substr(prefix.size(), 36);
    for (std::size_t i = 0; i < guid.size(); ++i) {
        wchar_t c = guid[i];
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
    if (vantelleStart < 3 || !sameFolderName(folder.substr(vantelleStart), L"Vantelle")) return false;
    std::wstring_view parent = folder.substr(0, vantelleStart - 1);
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
    if (!list.present || !list.isProtected || list.entries.size() != std::size(wanted)) return false;
    for (const Wanted& w : wanted) {
        auto match = [&](const AccessEntry& e) {
            return e.type == 0 && e.flags == 0 && e.sid == w.sid && (e.mask == w.mapped || e.mask == w.generic);
        };
        if (std::count_if(list.entries.begin(), list.entries.end(), match) != 1) return false;
    }
    return true;
}

} // namespace vn::camera
