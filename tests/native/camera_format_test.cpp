#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "camera_format.h"
#include "session/color.h"

namespace {

namespace cam = vn::camera;
using Bytes = std::vector<std::uint8_t>;

// Alpha defaults to opaque, which lets the black test compare a whole RGB picture with this one.
Bytes solid(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255) {
    Bytes p(cam::pictureSize);
    for (std::size_t i = 0; i < p.size(); i += 4) {
        p[i] = b;
        p[i + 1] = g;
        p[i + 2] = r;
        p[i + 3] = a;
    }
    return p;
}

// Y has one byte per pixel. UV has one interleaved U, V pair for each 2 x 2 block, so its rows are
// as many bytes wide as Y rows but there are half as many.
struct Nv12 {
    Bytes y = Bytes(std::size_t(cam::width) * cam::height);
    Bytes uv = Bytes(std::size_t(cam::width) * cam::height / 2);
};

Nv12 toNv12(const Bytes& bgra) {
    Nv12 out;
    cam::bgraToNv12(bgra.data(), out.y.data(), cam::width, out.uv.data(), cam::width);
    return out;
}

TEST(CameraNv12, KnownColoursGiveTheirVideoRangeValues) {
    struct Case {
        std::uint8_t b, g, r, y, u, v;
    };
    // Columns are B, G, R, then the expected Y, U, V in BT.709 video range, where Y runs from 16
    // to 235. Pure red, {0, 0, 255}, gives Y = 16 + 219*0.2126 = 62.6, so 63, and V at its upper
    // limit of 240.
    const Case cases[] = {
        {0, 0, 0, 16, 128, 128},       {255, 255, 255, 235, 128, 128}, {0, 0, 255, 63, 102, 240},
        {0, 255, 0, 173, 42, 26},      {255, 0, 0, 32, 240, 118},      {128, 128, 128, 126, 128, 128},
    };
    for (const auto& c : cases) {
        Nv12 out = toNv12(solid(c.b, c.g, c.r));
        SCOPED_TRACE(testing::Message() << int(c.b) << "," << int(c.g) << "," << int(c.r));
        // The first and last bytes of both planes are checked, so a conversion that stops early or
        // swaps U and V fails. One step of tolerance allows for rounding.
        EXPECT_NEAR(out.y[0], c.y, 1);
        EXPECT_NEAR(out.y.back(), c.y, 1);
        EXPECT_NEAR(out.uv[0], c.u, 1);
        EXPECT_NEAR(out.uv[1], c.v, 1);
        EXPECT_NEAR(out.uv[out.uv.size() - 2], c.u, 1);
        EXPECT_NEAR(out.uv.back(), c.v, 1);
    }
}

// The vector paths against the conversion written one block at a time, on noise.
TEST(CameraNv12, MatchesThePlainConversionExactly) {
    std::mt19937 random(11);
    Bytes picture(cam::pictureSize);
    for (auto& b : picture) b = std::uint8_t(random());
    for (std::size_t i = 0; i < 64; ++i) picture[i] = i % 2 ? 255 : 0;  // the extremes too
    Nv12 want;
    for (int y = 0; y < cam::height; y += 2)
        for (int x = 0; x < cam::width; x += 2) {
            int sum[3] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = &picture[(std::size_t(y + dy) * cam::width + x + dx) * 4];
                    want.y[std::size_t(y + dy) * cam::width + x + dx] =
                        std::uint8_t(((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16);
                    for (int k = 0; k < 3; ++k) sum[k] += p[k];
                }
            std::uint8_t* c = &want.uv[std::size_t(y / 2) * cam::width + x];
            c[0] = std::uint8_t(((-26 * sum[2] - 86 * sum[1] + 112 * sum[0] + 512) >> 10) + 128);
            c[1] = std::uint8_t(((112 * sum[2] - 102 * sum[1] - 10 * sum[0] + 512) >> 10) + 128);
        }
    Nv12 got = toNv12(picture);
    EXPECT_TRUE(got.y == want.y);
    EXPECT_TRUE(got.uv == want.uv);
}

// Through NV12 and back with the decoder's own conversion: a picture of 2 x 2 blocks of one
// colour each comes back within a few steps, in its place (rows, columns and planes).
TEST(CameraNv12, BlocksSurviveTheRoundTripInPlace) {
    // The fixed seed gives the same picture on every run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes picture(cam::pictureSize);
    // Blocks start on even rows and columns, matching the area that shares one U, V pair.
    // Averaging four equal pixels loses nothing, so the remaining error comes from the value
    // conversion alone.
    for (int by = 0; by < cam::height; by += 2)
        for (int bx = 0; bx < cam::width; bx += 2) {
            std::uint8_t colour[3] = {std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    std::uint8_t* p = &picture[(std::size_t(by + dy) * cam::width + bx + dx) * 4];
                    p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 255;
                }
        }
    Nv12 out = toNv12(picture);
    // The decoder's picture is given one pointer and one size, so the UV plane must follow Y
    // directly, without a gap.
    Bytes packed(out.y);
    packed.insert(packed.end(), out.uv.begin(), out.uv.end());
    vn::Nv12Picture p{packed.data(), packed.size(), cam::width, cam::height, 0, 0, cam::width, cam::height};
    Bytes back(cam::pictureSize);
    // The matrix must be the one the forward conversion uses. With BT.601, red would have Y near
    // 82 instead of 63, and saturated colours would come back wrong.
    vn::nv12ToBgra(p, vn::YuvMatrix::bt709, back.data());
    int worst = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
        // NV12 carries no alpha, so there is nothing to compare in the fourth byte.
        if (i % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(back[i]) - int(picture[i])));
    }
    EXPECT_LE(worst, 6);
}

TEST(CameraRgb32, CopiesRowsAtTheStrideWithOpaqueAlpha) {
    Bytes picture(cam::pictureSize);
    // A row is 5120 bytes and 5120*7 is a multiple of 256, so i*7 alone would repeat in every row.
    // Adding the row number i/5120 makes neighbouring rows differ, and a copy from the wrong row
    // is noticed.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i * 7 + i / 5120);
    // The 64 extra bytes per row make the output stride differ from the source's, so code that
    // treats the two as equal puts the second row in the wrong place.
    const std::ptrdiff_t stride = cam::width * 4 + 64;
    Bytes out(stride * cam::height, 0xee);
    cam::bgraToRgb32(picture.data(), out.data(), stride);
    for (int row : {0, 1, 359, 719})
        for (int x : {0, 1, 640, 1279})
            for (int k = 0; k < 4; ++k) {
                // The source's fourth bytes follow the pattern too, so a plain copy of all four
                // bytes would fail here.
                std::uint8_t want = k == 3 ? 255 : picture[(std::size_t(row) * cam::width + x) * 4 + k];
                ASSERT_EQ(out[row * stride + x * 4 + k], want) << row << "," << x << "," << k;
            }
    EXPECT_EQ(out[cam::width * 4], 0xee);  // the padding of a row stays untouched
}

TEST(CameraBlack, IsBlackInBothFormats) {
    Bytes rgb(cam::pictureSize, 0x55);
    cam::blackRgb32(rgb.data(), cam::width * 4);
    EXPECT_EQ(rgb, solid(0, 0, 0));
    Nv12 nv12;
    cam::blackNv12(nv12.y.data(), cam::width, nv12.uv.data(), cam::width);
    // Black in video range is Y 16 with neutral chroma 128; planes of zeros would show as green.
    // The planes start as zeros, so an unwritten byte also fails.
    EXPECT_EQ(nv12.y, Bytes(nv12.y.size(), 16));
    EXPECT_EQ(nv12.uv, Bytes(nv12.uv.size(), 128));
}

TEST(CameraMailboxPath, OnlyAMailboxInAVantelleFolderOfALocalAppDataFolder) {
    // One root ends in a backslash and the other does not; an accepted case below uses each.
    const std::vector<std::wstring> roots = {L"C:\\Users\\ann\\AppData\\Local", L"D:\\Profiles\\bob\\Local\\"};
    const std::wstring name = L"camera-0A1B2C3D-4E5F-6789-ABCD-EF0123456789.frames";
    struct Case {
        std::wstring path;
        bool ok;
    };
    const Case cases[] = {
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\" + name, true},
        {L"c:\\users\\ANN\\appdata\\local\\vantelle\\" + name, true},
        {L"D:\\Profiles\\bob\\Local\\Vantelle\\" + name, true},
        {L"C:\\Users\\eve\\AppData\\Local\\Vantelle\\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\Other\\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\sub\\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\..\\..\\Roaming\\Vantelle\\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\.\\Vantelle\\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\\\" + name, false},
        {L"C:/Users/ann/AppData/Local/Vantelle/" + name, false},
        {L"\\\\server\\share\\Users\\ann\\AppData\\Local\\Vantelle\\" + name, false},
        {L"\\\\?\\C:\\Users\\ann\\AppData\\Local\\Vantelle\\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\" + name + L":stream", false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\" + name + L".", false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle \\" + name, false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\camera-0a1b2c3d-4e5f-6789-abcd-ef0123456789.frames", false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\camera-0A1B2C3D-4E5F-6789-ABCD-EF012345678.frames", false},
        {L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\settings.ini", false},
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cam::mailboxPathAcceptable(c.path, roots), c.ok) << std::string(c.path.begin(), c.path.end());
    // With no roots, even a well-formed path is refused.
    EXPECT_FALSE(cam::mailboxPathAcceptable(L"C:\\Users\\ann\\AppData\\Local\\Vantelle\\" + name, {}));
}

TEST(CameraMailboxAccess, OnlyTheMailboxOwnProtectedList) {
    using E = cam::AccessEntry;
    // The expected list is exactly three allowing entries: full access for Owner Rights (S-1-3-4)
    // and Local System (S-1-5-18), and read access for Local Service (S-1-5-19).
    const std::vector<E> mailbox = {{0, 0, 0x1f01ff, "S-1-3-4"}, {0, 0, 0x120089, "S-1-5-19"}, {0, 0, 0x1f01ff, "S-1-5-18"}};
    // Each call builds a fresh copy of the good list and applies one change, so a refused case has
    // a single cause.
    auto with = [&](auto change) {
        cam::AccessList l{true, true, mailbox};
        change(l);
        return l;
    };
    struct Case {
        const char* what;
        cam::AccessList list;
        bool ok;
    };
    // Order does not matter, and generic read counts as the file read rights. Doubling the owner
    // entry overwrites Local System and keeps three entries, so counting entries is not enough:
    // each account must be found.
    const Case cases[] = {
        {"as created", with([](auto&) {}), true},
        {"other order", with([](auto& l) { std::swap(l.entries[0], l.entries[2]); }), true},
        {"generic rights", with([](auto& l) { l.entries[1].mask = 0x80000000; }), true},
        {"inherits", with([](auto& l) { l.isProtected = false; }), false},
        {"no list (everyone)", with([](auto& l) { l.present = false; }), false},
        {"users may read", with([](auto& l) { l.entries.push_back({0, 0, 0x120089, "S-1-5-32-545"}); }), false},
        {"Local Service may write", with([](auto& l) { l.entries[1].mask = 0x1f01ff; }), false},
        {"Local Service missing", with([](auto& l) { l.entries.erase(l.entries.begin() + 1); }), false},
        {"twice the owner", with([](auto& l) { l.entries[2] = l.entries[0]; }), false},
        {"a denied entry", with([](auto& l) { l.entries[0].type = 1; }), false},
        {"inheritable entry", with([](auto& l) { l.entries[0].flags = 3; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(cam::mailboxAccessAcceptable(c.list), c.ok) << c.what;
}

// The reader's wait for the mailbox's lock on a clock whose pauses last as long as Sleep(1)
// can on Windows: it ends after about 50 ms, whatever the number of asks.
TEST(CameraMailboxLock, WaitIsBoundedByTheClockNotByAsks) {
    using namespace std::chrono;
    struct Case {
        const char* what;
        milliseconds pause;
        int grantedAt;  // the ask that is granted; 0: none
        bool granted;
        int asks;
    };
    const Case cases[] = {
        {"never granted, 15-ms pauses", milliseconds(15), 0, false, 5},
        {"never granted, 1-ms pauses", milliseconds(1), 0, false, 51},
        {"granted at once", milliseconds(15), 1, true, 1},
        {"granted at the third ask", milliseconds(15), 3, true, 3},
    };
    for (const auto& c : cases) {
        milliseconds clock{0};
        int asks = 0;
        const bool granted = cam::grantedWithin(
            cam::mailboxLockWait, [&] { return ++asks == c.grantedAt; }, [&] { return steady_clock::time_point(clock); },
            [&] { clock += c.pause; });
        EXPECT_EQ(granted, c.granted) << c.what;
        EXPECT_EQ(asks, c.asks) << c.what;
        if (!c.granted) {
            EXPECT_LT(clock, cam::mailboxLockWait + c.pause) << c.what;
        }
    }
}

} // namespace
