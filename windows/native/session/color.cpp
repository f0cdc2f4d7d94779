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
// Both matrices share one shape, which the vector paths spell out: B = Y' + 2 D + ...,
// G = Y' - E + ..., R = Y' + 2 E + ..., with Y' = Y - 16.
constexpr bool usualShape(const Matrix& m) {
    return m.b.kd == 2 && m.b.ke == 0 && m.b.re == 0 && m.g.kd == 0 && m.g.ke == -1 && m.r.kd == 0 && m.r.ke == 2 &&
           m.r.rd == 0;
}
static_assert(usualShape(kBt601) && usualShape(kBt709));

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

#if VN_COLOR_SSE2 || VN_COLOR_NEON
// The remainder coefficients as run-time data: with the values in sight, compilers turn
// each vector multiplication into a chain of shifts and adds that costs more than it.
struct Remainders {
    std::int16_t y, bd, gd, ge, re;
};
Remainders remainders(const Matrix& m) {
    volatile std::int16_t v[5] = {42, std::int16_t(m.b.rd), std::int16_t(m.g.rd), std::int16_t(m.g.re),
                                  std::int16_t(m.r.re)};
    return {v[0], v[1], v[2], v[3], v[4]};
}
#endif

// The vector paths take 16 pixels as even and odd halves of 8 lanes each: both line up
// with the 8 chroma pairs they share, so no chroma term is widened to pixels, and the
// terms serve the two rows that share a chroma row.
#if VN_COLOR_SSE2
struct Lanes {
    __m128i y, bd, gd, ge, re;
};
Lanes lanes(const Remainders& r) {
    return {_mm_set1_epi16(r.y), _mm_set1_epi16(r.bd), _mm_set1_epi16(r.gd), _mm_set1_epi16(r.ge),
            _mm_set1_epi16(r.re)};
}

struct Terms {
    __m128i d2, e, e2, bRest, gRest, rRest;  // 2 D - 16, E + 16, 2 E - 16, remainders + 128 - 672
};
inline Terms terms(const Lanes& k, const std::uint8_t* chroma) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF), mid = _mm_set1_epi16(128);
    const __m128i uv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma));
    const __m128i d = _mm_sub_epi16(_mm_and_si128(uv, lowByte), mid);
    const __m128i e = _mm_sub_epi16(_mm_srli_epi16(uv, 8), mid);
    // The luma's - 16 and 42 x -16 are folded in here, once per chroma pair.
    const __m128i sixteen = _mm_set1_epi16(16), bias = _mm_set1_epi16(128 - 42 * 16);
    return {_mm_sub_epi16(_mm_add_epi16(d, d), sixteen),
            _mm_add_epi16(e, sixteen),
            _mm_sub_epi16(_mm_add_epi16(e, e), sixteen),
            _mm_add_epi16(_mm_mullo_epi16(d, k.bd), bias),
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(d, k.gd), _mm_mullo_epi16(e, k.ge)), bias),
            _mm_add_epi16(_mm_mullo_epi16(e, k.re), bias)};
}

// Y' + whole + ((42 Y' + rest) >> 8) for the even and the odd half, clamped and packed:
// even pixels in the low 8 bytes, odd ones in the high 8.
inline __m128i channel(__m128i yWholeEven, __m128i yWholeOdd, __m128i y42Even, __m128i y42Odd, __m128i rest) {
    const __m128i even = _mm_add_epi16(yWholeEven, _mm_srai_epi16(_mm_add_epi16(y42Even, rest), 8));
    const __m128i odd = _mm_add_epi16(yWholeOdd, _mm_srai_epi16(_mm_add_epi16(y42Odd, rest), 8));
    return _mm_packus_epi16(even, odd);
}

inline void store16(const Lanes& k, const Terms& t, const std::uint8_t* luma, std::uint8_t* o) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF), alpha = _mm_set1_epi8(-1);
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i ye = _mm_and_si128(yv, lowByte), yo = _mm_srli_epi16(yv, 8);  // Y, not Y - 16
    const __m128i ye42 = _mm_mullo_epi16(ye, k.y), yo42 = _mm_mullo_epi16(yo, k.y);
    const __m128i b = channel(_mm_add_epi16(ye, t.d2), _mm_add_epi16(yo, t.d2), ye42, yo42, t.bRest);
    const __m128i g = channel(_mm_sub_epi16(ye, t.e), _mm_sub_epi16(yo, t.e), ye42, yo42, t.gRest);
    const __m128i r = channel(_mm_add_epi16(ye, t.e2), _mm_add_epi16(yo, t.e2), ye42, yo42, t.rRest);
    // B G R A of pixels 0 2 4 ... 14 and 1 3 5 ... 15, then merged in order.
    const __m128i bgEven = _mm_unpacklo_epi8(b, g), bgOdd = _mm_unpackhi_epi8(b, g);
    const __m128i raEven = _mm_unpacklo_epi8(r, alpha), raOdd = _mm_unpackhi_epi8(r, alpha);
    const __m128i even0 = _mm_unpacklo_epi16(bgEven, raEven), even1 = _mm_unpackhi_epi16(bgEven, raEven);
    const __m128i odd0 = _mm_unpacklo_epi16(bgOdd, raOdd), odd1 = _mm_unpackhi_epi16(bgOdd, raOdd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi32(even0, odd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi32(even0, odd0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi32(even1, odd1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi32(even1, odd1));
}
#elif VN_COLOR_NEON
struct Lanes {
    std::int16_t y, bd, gd, ge, re;
};
Lanes lanes(const Remainders& r) { return {r.y, r.bd, r.gd, r.ge, r.re}; }

struct Terms {
    int16x8_t d2, e, e2, bRest, gRest, rRest;  // 2 D, E, 2 E and each channel's remainder + 128
};
inline Terms terms(const Lanes& k, const std::uint8_t* chroma) {
    const uint8x8x2_t uv = vld2_u8(chroma);
    // Wrapping unsigned differences read as signed give U - 128 and V - 128.
    const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(uv.val[0], vdup_n_u8(128)));
    const int16x8_t e = vreinterpretq_s16_u16(vsubl_u8(uv.val[1], vdup_n_u8(128)));
    const int16x8_t mid = vdupq_n_s16(128);
    return {vaddq_s16(d, d),
            e,
            vaddq_s16(e, e),
            vmlaq_n_s16(mid, d, k.bd),
            vmlaq_n_s16(vmlaq_n_s16(mid, d, k.gd), e, k.ge),
            vmlaq_n_s16(mid, e, k.re)};
}

// Y' + whole + ((42 Y' + rest) >> 8) for both halves, clamped, in pixel order.
inline uint8x16_t channel(int16x8_t yWholeEven, int16x8_t yWholeOdd, int16x8_t y42Even, int16x8_t y42Odd,
                          int16x8_t rest) {
    const int16x8_t even = vaddq_s16(yWholeEven, vshrq_n_s16(vaddq_s16(y42Even, rest), 8));
    const int16x8_t odd = vaddq_s16(yWholeOdd, vshrq_n_s16(vaddq_s16(y42Odd, rest), 8));
    const uint8x8x2_t zipped = vzip_u8(vqmovun_s16(even), vqmovun_s16(odd));
    return vcombine_u8(zipped.val[0], zipped.val[1]);
}

inline void store16(const Lanes& k, const Terms& t, const std::uint8_t* luma, std::uint8_t* o) {
    const uint8x8x2_t yv = vld2_u8(luma);
    const int16x8_t ye = vreinterpretq_s16_u16(vsubl_u8(yv.val[0], vdup_n_u8(16)));
    const int16x8_t yo = vreinterpretq_s16_u16(vsubl_u8(yv.val[1], vdup_n_u8(16)));
    const int16x8_t ye42 = vmulq_n_s16(ye, k.y), yo42 = vmulq_n_s16(yo, k.y);
    uint8x16x4_t bgra;
    bgra.val[0] = channel(vaddq_s16(ye, t.d2), vaddq_s16(yo, t.d2), ye42, yo42, t.bRest);
    bgra.val[1] = channel(vsubq_s16(ye, t.e), vsubq_s16(yo, t.e), ye42, yo42, t.gRest);
    bgra.val[2] = channel(vaddq_s16(ye, t.e2), vaddq_s16(yo, t.e2), ye42, yo42, t.rRest);
    bgra.val[3] = vdupq_n_u8(255);
    vst4q_u8(o, bgra);
}
#endif

void convertRows(const Nv12Picture& p, const Matrix& m, std::uint8_t* out) {
    // Locals: the output may alias anything, which would make every field a reload.
    const std::uint8_t* const data = p.data;
    const std::size_t stride = std::size_t(p.stride), rowBytes = std::size_t(p.width) * 4;
    const int frameHeight = p.frameHeight, left = p.left, top = p.top, width = p.width, height = p.height;
    // An odd left edge shares its chroma pair with the pixel before it.
    const int lead = (left & 1) < width ? (left & 1) : width;
#if VN_COLOR_SSE2 || VN_COLOR_NEON
    const Lanes k = lanes(remainders(m));
    const int vectorEnd = lead + (width - lead) / 16 * 16;
#else
    const int vectorEnd = lead;
#endif
    for (int y = 0; y < height;) {
        const int sy = top + y;
        // Rows 2k and 2k + 1 of the picture share chroma row k.
        const bool two = (sy & 1) == 0 && y + 1 < height;
        const std::uint8_t* luma0 = data + std::size_t(sy) * stride;
        const std::uint8_t* luma1 = luma0 + stride;
        const std::uint8_t* chroma = data + (std::size_t(frameHeight) + std::size_t(sy / 2)) * stride;
        std::uint8_t* out0 = out + std::size_t(y) * rowBytes;
        std::uint8_t* out1 = out0 + rowBytes;
        scalarSpan(m, luma0, chroma, left, 0, lead, out0);
        if (two) scalarSpan(m, luma1, chroma, left, 0, lead, out1);
#if VN_COLOR_SSE2 || VN_COLOR_NEON
        for (int x = lead; x < vectorEnd; x += 16) {
            const std::size_t sx = std::size_t(left + x), o = std::size_t(x) * 4;
            const Terms t = terms(k, chroma + sx);
            store16(k, t, luma0 + sx, out0 + o);
            if (two) store16(k, t, luma1 + sx, out1 + o);
        }
#endif
        scalarSpan(m, luma0, chroma, left, vectorEnd, width, out0);
        if (two) scalarSpan(m, luma1, chroma, left, vectorEnd, width, out1);
        y += two ? 2 : 1;
    }
}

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
