// PNG screenshots through WIC, read back with WIC.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "link/helpers.h"
#include "session/media_support.h"
#include "session/png.h"
#include "support/test_support.h"

namespace {

// Fills the rows from y = 0 down with no padding, four bytes a pixel. Pixel (1, 1) is 50, 170, 37,
// 255. The channels depend differently on x and y, so swapped channels or flipped rows show up in
// a comparison. The casts wrap modulo 256: at x = 7 blue is 290 - 256 = 34.
vn::Frame pattern(int width, int height) {
    vn::Frame f;
    f.width = width;
    f.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto b = static_cast<std::uint8_t>(10 + 40 * x), g = static_cast<std::uint8_t>(200 - 30 * y),
                       r = static_cast<std::uint8_t>(30 + 7 * x * y);
            f.pixels.insert(f.pixels.end(), {b, g, r, 255});
        }
    return f;
}

// Sorted because directory_iterator promises no order, so callers can compare against a fixed
// list.
std::vector<std::wstring> folderNames(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

class PngRoundTrip : public ::testing::TestWithParam<std::pair<int, int>> {};

// The file holds the exact B, G, R values with an alpha channel of 255, and replaces an
// existing destination without leaving its temporary file.
TEST_P(PngRoundTrip, ReadsBackTheSamePixelsWithAlpha) {
    const auto [w, h] = GetParam();
    const auto folder = vt::freshFolder(L"png");
    const auto target = folder / L"Shot.png";
    // The unnamed stream closes at the end of this statement, so the old file is not held open
    // while writePng replaces it.
    std::ofstream(target) << "older";
    const vn::Frame frame = pattern(w, h);
    vn::writePng(frame, target);
    EXPECT_EQ(folderNames(folder), std::vector<std::wstring>{L"Shot.png"});
    const vt::DecodedPng png = vt::readPng(target);
    EXPECT_TRUE(png.bgraWithAlpha);
    EXPECT_EQ(png.width, w);
    EXPECT_EQ(png.height, h);
    EXPECT_EQ(png.pixels, frame.pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngRoundTrip, ::testing::Values(std::pair{1, 1}, std::pair{5, 3}, std::pair{640, 2}));

TEST(Png, EmptyFrameFailsBeforeAnyFileExists) {
    const auto folder = vt::freshFolder(L"png-empty");
    // The size is set and only the pixels are missing, so zero dimensions cannot be what makes the
    // call fail.
    vn::Frame empty;
    empty.width = 4;
    empty.height = 4;
    try {
        vn::writePng(empty, folder / L"Shot.png");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No video frame is available");
    }
    EXPECT_TRUE(folderNames(folder).empty());
}

TEST(Png, BareFileNameLandsInTheCurrentFolder) {
    const auto folder = vt::freshFolder(L"png-bare");
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    vn::writePng(pattern(2, 2), L"Bare.png");
    std::filesystem::current_path(before);
    EXPECT_EQ(folderNames(folder), std::vector<std::wstring>{L"Bare.png"});
}

TEST(Png, FailedMoveNamesTheCompleteTemporaryFile) {
    const auto folder = vt::freshFolder(L"png-move");
    const auto target = folder / L"Taken.png";
    // A folder with the target's name blocks the final move, after the picture has been written
    // under its temporary name.
    std::filesystem::create_directory(target);
    std::string message;
    try {
        vn::writePng(pattern(3, 2), target);
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    const std::string prefix = "Screenshot saved at ", suffix = "; could not move to destination";
    // rfind from position 0 can only match at the start. If nothing was thrown, message is empty
    // and this fails too.
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    // Guarantees a non-empty path between the two texts and keeps the subtractions below from
    // wrapping.
    ASSERT_GT(message.size(), prefix.size() + suffix.size());
    ASSERT_EQ(message.substr(message.size() - suffix.size()), suffix);
    // The path is what remains after cutting 20 characters in front and 31 behind.
    const std::filesystem::path temporary =
        vn::toWide(message.substr(prefix.size(), message.size() - prefix.size() - suffix.size()));
    EXPECT_EQ(temporary.parent_path(), folder);
    EXPECT_EQ(temporary.filename().wstring().rfind(L"Taken.png.", 0), 0u);
    EXPECT_EQ(temporary.extension(), L".partial");
    EXPECT_EQ(vt::readPng(temporary).pixels, pattern(3, 2).pixels);
}

} // namespace
