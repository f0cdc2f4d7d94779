// Throughput of the demultiplexer and of the picture conversion, one thread each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench_inputs.h"
#include "session/color.h"
#include "session/ts_demuxer.h"

namespace {

// Pushes the whole stream in blocks of state.range(0) bytes: 1316 is one UDP datagram
// of seven packets, 16384 one pipe read.
void demux(benchmark::State& state) {
    const std::vector<std::uint8_t>& ts = vt::benchStream();
    if (ts.empty()) {
        state.SkipWithError("no stream: set VN_BENCH_TS");
        return;
    }
    const std::size_t block = std::size_t(state.range(0));
    std::size_t units = 0, frames = 0;
    for (auto _ : state) {
        vn::TsDemuxer demuxer;
        demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t) { units += unit.size(); };
        demuxer.onAudio = [&](const vn::AudioPacket& p) { frames += p.data.size(); };
        for (std::size_t at = 0; at < ts.size(); at += block)
            demuxer.push(ts.data() + at, std::min(block, ts.size() - at));
        demuxer.flush();
        benchmark::DoNotOptimize(units);
    }
    if (units == 0 || frames == 0) state.SkipWithError("the stream gave no video or no audio");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(ts.size()));
}
BENCHMARK(demux)->Arg(1316)->Arg(16384)->Unit(benchmark::kMillisecond);

// One 1920 x 1080 picture decoded into 1920 x 1088, as the H.264 decoder gives it.
void convert(benchmark::State& state) {
    using In = vt::Nv12Input;
    const In nv12 = vt::benchNv12();
    std::vector<std::uint8_t> bgra(std::size_t(In::width) * In::height * 4);
    const vn::Nv12Picture picture{nv12.bytes.data(), nv12.bytes.size(), In::stride, In::frameHeight,
                                  0, 0, In::width, In::height};
    const vn::YuvMatrix matrix = state.range(0) ? vn::YuvMatrix::bt709 : vn::YuvMatrix::bt601;
    for (auto _ : state) {
        vn::nv12ToBgra(picture, matrix, bgra.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(convert)->ArgName("bt709")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
