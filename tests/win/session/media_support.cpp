/*
 * Prepares what the media tests work with and compares their results. A test environment keeps COM
 * and Media Foundation started while the tests run. A clip is loaded from three files of one stem:
 * the stream, its figures and its reference rows. The clip's stream can then be split into video
 * units and audio packets, and a decoded picture measured against the reference rows. PNG files
 * are read back through WIC, which needs COM initialised on the calling thread.
 */
#include "session/media_support.h"

#include <windows.h>
#include <mfapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "link/helpers.h"
#include "support/test_support.h"

using Microsoft::WRL::ComPtr;

namespace vt {
namespace {

// COM and Media Foundation for the whole test program, as VantelleMain has them.
class MediaEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_HRESULT_SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
    }
    // Reverse order of the set-up: Media Foundation is shut down while COM is still there.
    void TearDown() override {
        MFShutdown();
        CoUninitialize();
    }
};
// Registered during static initialisation, so before the tests are run; GoogleTest takes ownership
// and deletes the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

// Splits the text at white space into name=number pairs: "frames=90 band=8" gives two entries. A
// word without "=" is skipped, a repeated name keeps its last number, and std::stoi throws where
// no number follows.
std::map<std::string, int> readFigures(const std::filesystem::path& path) {
    std::istringstream in(readAll(path));
    std::map<std::string, int> figures;
    std::string pair;
    while (in >> pair) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos) figures[pair.substr(0, eq)] = std::stoi(pair.substr(eq + 1));
    }
    return figures;
}

} // namespace

Clip loadClip(const std::string& name) {
    const std::filesystem::path folder = dataFolder() / L"media";
    Clip clip;
    clip.name = name;
    clip.ts = folder / (vn::toWide(name) + L".ts");
    auto figures = readFigures(folder / (vn::toWide(name) + L".info"));
    if (figures.empty()) throw std::runtime_error("no figures for " + name);
    // A figure that the file lacks becomes 0 here, since operator[] inserts it; only a file
    // without any figures is refused.
    clip.frames = figures["frames"];
    clip.audio = figures["audio"];
    clip.width = figures["width"];
    clip.height = figures["height"];
    clip.band = figures["band"];
    const std::string ref = readAll(folder / (vn::toWide(name) + L".ref"));
    clip.reference.assign(ref.begin(), ref.end());
    return clip;
}

Demuxed demuxClip(const Clip& clip) {
    Demuxed out;
    vn::TsDemuxer demuxer;
    // Both callbacks write into the local result by reference, which holds because the demuxer
    // does not outlive this call.
    demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t pts) { out.video.emplace_back(unit, pts); };
    demuxer.onAudio = [&](const vn::AudioPacket& packet) { out.audio.push_back(packet); };
    const std::string bytes = readAll(clip.ts);
    demuxer.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    demuxer.flush();
    return out;
}

int worstDifference(const vn::Frame& frame, const Clip& clip) {
    if (frame.width != clip.width || frame.height != clip.height ||
        frame.pixels.size() != std::size_t(frame.width) * frame.height * 4)
        return -1;
    // Picture rows that the reference holds, top to bottom. With height 100 and band 10 these are
    // 0 to 9 and 90 to 99; from band 50 on the two bands meet and every row counts once.
    std::vector<int> rows;
    for (int y = 0; y < clip.height; ++y)
        if (2 * clip.band >= clip.height || y < clip.band || y >= clip.height - clip.band) rows.push_back(y);
    if (clip.reference.size() != rows.size() * std::size_t(clip.width) * 4) return -1;
    int worst = 0;
    std::size_t r = 0;
    for (int y : rows)
        for (int x = 0; x < clip.width; ++x, r += 4) {
            // The picture is indexed by its real row, while r runs through the reference without
            // gaps, as its rows are packed.
            const std::uint8_t* p = &frame.pixels[(std::size_t(y) * frame.width + x) * 4];
            if (p[3] != 255) return 255;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(clip.reference[r + c])));
        }
    return worst;
}

std::filesystem::path linuxCheckFolder() { return dataFolder("VN_TEST_OUT"); }

DecodedPng readPng(const std::filesystem::path& path) {
    DecodedPng png;
    ComPtr<IWICImagingFactory> factory;
    vn::checkHr(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
                "factory");
    ComPtr<IWICBitmapDecoder> decoder;
    vn::checkHr(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                   &decoder),
                "open PNG");
    GUID container{};
    decoder->GetContainerFormat(&container);
    // WIC picks the decoder by content, so another image format under a .png name would open as
    // well.
    if (container != GUID_ContainerFormatPng) throw std::runtime_error("not a PNG file");
    ComPtr<IWICBitmapFrameDecode> frame;
    vn::checkHr(decoder->GetFrame(0, &frame), "frame");
    UINT w = 0, h = 0;
    frame->GetSize(&w, &h);
    WICPixelFormatGUID format{};
    frame->GetPixelFormat(&format);
    // Taken from the frame before conversion, because the converter's output is BGRA whatever the
    // file held.
    png.bgraWithAlpha = format == GUID_WICPixelFormat32bppBGRA;
    ComPtr<IWICFormatConverter> converter;
    vn::checkHr(factory->CreateFormatConverter(&converter), "converter");
    vn::checkHr(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                      WICBitmapPaletteTypeCustom),
                "convert");
    png.width = static_cast<int>(w);
    png.height = static_cast<int>(h);
    png.pixels.resize(std::size_t(w) * h * 4);
    vn::checkHr(converter->CopyPixels(nullptr, w * 4, static_cast<UINT>(png.pixels.size()), png.pixels.data()), "pixels");
    return png;
}

} // namespace vt
