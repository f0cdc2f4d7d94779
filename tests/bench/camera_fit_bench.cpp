// The camera picture drawn from a 1920 x 1080 picture, as every push on the window thread
// does it (every 50 ms; goal: at most 1 ms). One draw per repetition, 500 repetitions:
// read the median.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "session/camera_fit.h"

namespace {

void cameraFit(benchmark::State& state) {
    static std::vector<std::uint8_t> source = [] {
        std::vector<std::uint8_t> pixels(std::size_t(1920) * 1080 * 4);
        std::mt19937 rng(7);
        for (auto& b : pixels) b = std::uint8_t(rng());
        return pixels;
    }();
    static std::vector<std::uint8_t> picture(vn::cameraPictureBytes);
    static vn::CameraFit fit;   // kept between repetitions, as the camera keeps it
    for (auto _ : state) {
        fit.draw(picture.data(), source.data(), 1920, 1080);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(cameraFit)->Iterations(1)->Repetitions(500)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

} // namespace
