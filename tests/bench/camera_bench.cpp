// The camera source's picture conversions from the mailbox's BGRA picture, one 1280 x 720
// picture per iteration.
#include <benchmark/benchmark.h>

#include <vector>

#include "camera_format.h"

namespace {

namespace cam = vn::camera;

std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> p(cam::pictureSize);
    // i * 13 alone would repeat in every row, since 5120 * 13 is a multiple of 256; i / 5120, the
    // row number at 1280 x 4 bytes a row, makes neighbouring rows differ.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = std::uint8_t(i * 13 + i / 5120);
    return p;
}

void cameraRgb32(benchmark::State& state) {
    const auto in = picture();
    std::vector<std::uint8_t> out(cam::pictureSize);
    for (auto _ : state) {
        cam::bgraToRgb32(in.data(), out.data(), cam::width * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(cameraRgb32)->Unit(benchmark::kMillisecond);

void cameraNv12(benchmark::State& state) {
    const auto in = picture();
    std::vector<std::uint8_t> out(std::size_t(cam::width) * cam::height * 3 / 2);
    for (auto _ : state) {
        // Chroma starts right behind the luma, at byte 921,600, and has the same stride: 640 pairs
        // of two bytes a row.
        cam::bgraToNv12(in.data(), out.data(), cam::width, out.data() + cam::width * cam::height, cam::width);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(cameraNv12)->Unit(benchmark::kMillisecond);

} // namespace
