// The preview as the screen shows it while pictures arrive: always the newest one.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/app_driver.h"
#include "session/media.h"
#include "session/ts_demuxer.h"
#include "support/test_support.h"

namespace {

using vn::WindowState;

// The middle of the preview is clearly red, or clearly blue.
bool middleIs(HWND window, bool red) {
    const vn::Frame f = vt::previewPixels(window);
    if (f.pixels.empty()) return false;
    const std::uint8_t* p = &f.pixels[(std::size_t(f.height / 2) * f.width + f.width / 2) * 4];  // B, G, R
    const int strong = red ? p[2] : p[0], other = red ? p[0] : p[2];
    return strong > 200 && other < 60 && p[1] < 60;
}

// Red pictures reach the preview, then blue ones: the preview follows to the blue one and
// never stays on the picture it painted before.
TEST(WindowPreview, PaintsTheNewestPicture) {
    const std::string ts = vt::readAll(vt::dataFolder() / L"media" / L"red-blue.ts");
    std::vector<std::vector<std::uint8_t>> units;  // three red pictures, then three blue
    vn::TsDemuxer demuxer;
    demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t) { units.push_back(unit); };
    demuxer.push(reinterpret_cast<const std::uint8_t*>(ts.data()), ts.size());
    demuxer.flush();
    ASSERT_EQ(units.size(), 6u);

    vt::AppDriver driver;
    auto media = std::make_shared<vn::Media>(30);
    driver.write([](WindowState& s) { s.active = s.live = true; });
    driver.onWindow([&](vn::App& app) { vn::AppProbe::showPictures(app, media); });
    for (int round = 0; round < 2; ++round) {
        const bool red = round == 0;
        for (int i = 0; i < 3; ++i) media->decode(units[std::size_t(round * 3 + i)], -1);
        driver.post({vn::EventType::frame, ""});  // as the session announces a picture
        EXPECT_TRUE(driver.waitFor([&](const WindowState&) { return middleIs(driver.window(), red); }, 5000))
            << (red ? "the red picture" : "the blue picture, the newest,") << " is not in the preview";
    }
    driver.onWindow([](vn::App& app) { vn::AppProbe::showPictures(app, nullptr); });
    driver.write([](WindowState& s) { s.active = s.live = false; });
}

} // namespace
