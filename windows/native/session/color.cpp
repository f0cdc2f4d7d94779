#include "session/color.h"

#include <cstdint>

#if defined(__aarch64__) || defined(_M_ARM64)
#define VN_COLOR_NEON 1
#include <arm_neon.h>
#elif defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#define VN_COLOR_SSE2 1
#include <emmintrin.h>
#endif

namespace vn {
namespace {

// The conversion: C = 298 (Y - 16), D = U - 128, E = V - 128, and for each channel
// (C + cd D + ce E + 128) >> 8, clamped. Each coefficient is split as 256 k + r so that
// the vector paths stay in 16-bit lanes and still give the same bits:
// (256 (Y - 16 + kd D + ke E) + (42 (Y - 16) + rd D + re E + 128)) >> 8
//   = Y - 16 + kd D + ke E + ((42 (Y - 16) + rd D + re E + 128) >> 8),
// with every partial sum inside -32768 ... 32767.
struct Channel {
    int d, e;    // whole coefficients
    int kd, ke;  // multiples of 256
    int rd, re;  // remainders
};
struct Matrix {
    Channel b, g, r;
};
constexpr Matrix kBt601{{516, 0, 2, 0, 4, 0}, {-100, -208, 0, -1, -100, 48}, {0, 409, 0, 2, 0, -103}};
constexpr Matrix kBt709{{541, 0, 2, 0, 29, 0}, {-55, -136, 0, -1, -55, 120}, {0, 459, 0, 2, 0, -53}};

constexpr bool splitExact(const Channel& c) { return c.kd * 256 + c.rd == c.d && c.ke * 256 + c.re == c.e; }
static_assert(splitExact(kBt601.b) && splitExact(kBt601.g) && splitExact(kBt601.r));
static_assert(splitExact(kBt709.b) && splitExact(kBt709.g) && splitExact(kBt709.r));

inline std::uint8_t clampByte(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline void pixel(const Matrix& m, int y, int u, int v, std::uint8_t* out) {
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    out[0] = clampByte((c + m.b.d * d + m.b.e * e + 128) >> 8);
    out[1] = clampByte((c + m.g.d * d + m.g.e * e + 128) >> 8);
    out[2] = clampByte((c + m.r.d * d + m.r.e * e + 128) >> 8);
    out[3] = 255;
}

// Pixels [from, to) of one row, one at a time; sx = left + x.
inline void scalarSpan(const Matrix& m, const std::uint8_t* luma, const std::uint8_t* chroma, int left, int from,
                       int to, std::uint8_t* out) {
    for (int x = from; x < to; ++x) {
        const int sx = left + x;
        const std::uint8_t* uv = chroma + (sx & ~1);
        pixel(m, luma[sx], uv[0], uv[1], out + std::size_t(x) * 4);
    }
}

#if VN_COLOR_SSE2
struct Lanes {
    __m128i kd, ke, rd, re;
};
inline Lanes lanes(const Channel& c) {
    return {_mm_set1_epi16(short(c.kd)), _mm_set1_epi16(short(c.ke)), _mm_set1_epi16(short(c.rd)),
            _mm_set1_epi16(short(c.re))};
}

// 16 pixels of one channel from 8 chroma pairs.
inline __m128i channel16(const Lanes& c, __m128i d, __m128i e, __m128i y0, __m128i y1, __m128i y0r, __m128i y1r) {
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i whole = _mm_add_epi16(_mm_mullo_epi16(d, c.kd), _mm_mullo_epi16(e, c.ke));
    const __m128i rest = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(d, c.rd), _mm_mullo_epi16(e, c.re)), bias);
    const __m128i w0 = _mm_unpacklo_epi16(whole, whole), w1 = _mm_unpackhi_epi16(whole, whole);
    const __m128i r0 = _mm_unpacklo_epi16(rest, rest), r1 = _mm_unpackhi_epi16(rest, rest);
    const __m128i v0 = _mm_add_epi16(_mm_add_epi16(y0, w0), _mm_srai_epi16(_mm_add_epi16(y0r, r0), 8));
    const __m128i v1 = _mm_add_epi16(_mm_add_epi16(y1, w1), _mm_srai_epi16(_mm_add_epi16(y1r, r1), 8));
    return _mm_packus_epi16(v0, v1);
}

void convertRows(const Nv12Picture& p, const Matrix& m, std::uint8_t* out) {
    const Lanes lb = lanes(m.b), lg = lanes(m.g), lr = lanes(m.r);
    const __m128i zero = _mm_setzero_si128(), sixteen = _mm_set1_epi16(16), mid = _mm_set1_epi16(128);
    const __m128i lowByte = _mm_set1_epi16(0x00FF), k42 = _mm_set1_epi16(42), alpha = _mm_set1_epi8(-1);
    const int first = p.left & 1;  // an odd left edge shares its chroma pair with the pixel before it
    for (int y = 0; y < p.height; ++y) {
        const int sy = p.top + y;
        const std::uint8_t* luma = p.data + std::size_t(sy) * std::size_t(p.stride);
        const std::uint8_t* chroma = p.data + (std::size_t(p.frameHeight) + std::size_t(sy / 2)) * std::size_t(p.stride);
        std::uint8_t* row = out + std::size_t(y) * std::size_t(p.width) * 4;
        const int lead = first < p.width ? first : p.width;
        scalarSpan(m, luma, chroma, p.left, 0, lead, row);
        int x = lead;
        for (; x + 16 <= p.width; x += 16) {
            const int sx = p.left + x;
            const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + sx));
            const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + sx));
            const __m128i y0 = _mm_sub_epi16(_mm_unpacklo_epi8(yv, zero), sixteen);
            const __m128i y1 = _mm_sub_epi16(_mm_unpackhi_epi8(yv, zero), sixteen);
            const __m128i y0r = _mm_mullo_epi16(y0, k42), y1r = _mm_mullo_epi16(y1, k42);
            const __m128i d = _mm_sub_epi16(_mm_and_si128(uv, lowByte), mid);
            const __m128i e = _mm_sub_epi16(_mm_srli_epi16(uv, 8), mid);
            const __m128i b = channel16(lb, d, e, y0, y1, y0r, y1r);
            const __m128i g = channel16(lg, d, e, y0, y1, y0r, y1r);
            const __m128i r = channel16(lr, d, e, y0, y1, y0r, y1r);
            const __m128i bg0 = _mm_unpacklo_epi8(b, g), bg1 = _mm_unpackhi_epi8(b, g);
            const __m128i ra0 = _mm_unpacklo_epi8(r, alpha), ra1 = _mm_unpackhi_epi8(r, alpha);
            std::uint8_t* o = row + std::size_t(x) * 4;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(bg0, ra0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(bg0, ra0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(bg1, ra1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(bg1, ra1));
        }
        scalarSpan(m, luma, chroma, p.left, x, p.width, row);
    }
}
#elif VN_COLOR_NEON
struct Lanes {
    std::int16_t kd, ke, rd, re;
};
inline Lanes lanes(const Channel& c) {
    return {std::int16_t(c.kd), std::int16_t(c.ke), std::int16_t(c.rd), std::int16_t(c.re)};
}

inline uint8x16_t channel16(const Lanes& c, int16x8_t d, int16x8_t e, int16x8_t y0, int16x8_t y1, int16x8_t y0r,
                            int16x8_t y1r) {
    const int16x8_t whole = vmlaq_n_s16(vmulq_n_s16(d, c.kd), e, c.ke);
    const int16x8_t rest = vmlaq_n_s16(vmlaq_n_s16(vdupq_n_s16(128), d, c.rd), e, c.re);
    const int16x8_t w0 = vzip1q_s16(whole, whole), w1 = vzip2q_s16(whole, whole);
    const int16x8_t r0 = vzip1q_s16(rest, rest), r1 = vzip2q_s16(rest, rest);
    const int16x8_t v0 = vaddq_s16(vaddq_s16(y0, w0), vshrq_n_s16(vaddq_s16(y0r, r0), 8));
    const int16x8_t v1 = vaddq_s16(vaddq_s16(y1, w1), vshrq_n_s16(vaddq_s16(y1r, r1), 8));
    return vcombine_u8(vqmovun_s16(v0), vqmovun_s16(v1));
}

void convertRows(const Nv12Picture& p, const Matrix& m, std::uint8_t* out) {
    const Lanes lb = lanes(m.b), lg = lanes(m.g), lr = lanes(m.r);
    const uint8x8_t sixteen = vdup_n_u8(16), mid = vdup_n_u8(128);
    const int first = p.left & 1;  // an odd left edge shares its chroma pair with the pixel before it
    for (int y = 0; y < p.height; ++y) {
        const int sy = p.top + y;
        const std::uint8_t* luma = p.data + std::size_t(sy) * std::size_t(p.stride);
        const std::uint8_t* chroma = p.data + (std::size_t(p.frameHeight) + std::size_t(sy / 2)) * std::size_t(p.stride);
        std::uint8_t* row = out + std::size_t(y) * std::size_t(p.width) * 4;
        const int lead = first < p.width ? first : p.width;
        scalarSpan(m, luma, chroma, p.left, 0, lead, row);
        int x = lead;
        for (; x + 16 <= p.width; x += 16) {
            const int sx = p.left + x;
            const uint8x16_t yv = vld1q_u8(luma + sx);
            const uint8x8x2_t uv = vld2_u8(chroma + sx);
            // Wrapping unsigned differences read as signed give Y - 16, U - 128 and V - 128.
            const int16x8_t y0 = vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(yv), sixteen));
            const int16x8_t y1 = vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(yv), sixteen));
            const int16x8_t y0r = vmulq_n_s16(y0, 42), y1r = vmulq_n_s16(y1, 42);
            const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(uv.val[0], mid));
            const int16x8_t e = vreinterpretq_s16_u16(vsubl_u8(uv.val[1], mid));
            uint8x16x4_t bgra;
            bgra.val[0] = channel16(lb, d, e, y0, y1, y0r, y1r);
            bgra.val[1] = channel16(lg, d, e, y0, y1, y0r, y1r);
            bgra.val[2] = channel16(lr, d, e, y0, y1, y0r, y1r);
            bgra.val[3] = vdupq_n_u8(255);
            vst4q_u8(row + std::size_t(x) * 4, bgra);
        }
        scalarSpan(m, luma, chroma, p.left, x, p.width, row);
    }
}
#else
void convertRows(const Nv12Picture& p, const Matrix& m, std::uint8_t* out) {
    for (int y = 0; y < p.height; ++y) {
        const int sy = p.top + y;
        const std::uint8_t* luma = p.data + std::size_t(sy) * std::size_t(p.stride);
        const std::uint8_t* chroma = p.data + (std::size_t(p.frameHeight) + std::size_t(sy / 2)) * std::size_t(p.stride);
        scalarSpan(m, luma, chroma, p.left, 0, p.width, out + std::size_t(y) * std::size_t(p.width) * 4);
    }
}
#endif

} // namespace

YuvMatrix defaultMatrix(int visibleWidth) { return visibleWidth < 1280 ? YuvMatrix::bt601 : YuvMatrix::bt709; }

bool nv12LayoutValid(const Nv12Picture& p) {
    if (!p.data || p.stride < 0 || p.frameHeight < 0 || p.left < 0 || p.top < 0 || p.width <= 0 || p.height <= 0)
        return false;
    // 64-bit sums of 31-bit values cannot overflow.
    const std::int64_t stride = p.stride, frameHeight = p.frameHeight;
    const std::int64_t right = std::int64_t(p.left) + p.width;  // one past the last luma column read
    const std::int64_t bottom = std::int64_t(p.top) + p.height;
    // The last pixel's V byte sits at its even column + 1: it must stay in the row.
    const std::int64_t chromaRight = ((right - 1) & ~std::int64_t(1)) + 2;
    if (right > stride || chromaRight > stride || bottom > frameHeight) return false;
    const std::int64_t lastChromaRow = frameHeight + (bottom - 1) / 2;
    const std::int64_t needed = lastChromaRow * stride + chromaRight;
    const std::uint64_t length = p.length;
    // Also the decoder's own promise: a whole NV12 picture of frameHeight rows (unsigned:
    // three times a product of two 31-bit values does not fit a signed 64-bit value).
    const std::uint64_t whole = std::uint64_t(stride) * std::uint64_t(frameHeight) * 3 / 2;
    return length >= whole && length >= std::uint64_t(needed);
}

void nv12ToBgra(const Nv12Picture& p, YuvMatrix m, std::uint8_t* out) {
    if (!nv12LayoutValid(p)) return;
    convertRows(p, m == YuvMatrix::bt709 ? kBt709 : kBt601, out);
}

} // namespace vn
