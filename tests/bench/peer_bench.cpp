// The same work done by ffmpeg's libraries, one thread each, beside the program's own:
// libavformat's MPEG-TS demultiplexer over the same stream, and libswscale's NV12 to BGRA
// conversion of the same 1920 x 1080 picture.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "bench_inputs.h"

namespace {

struct MemoryReader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
    std::size_t block = 0;
};

int readBlock(void* opaque, std::uint8_t* to, int room) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const std::size_t n = std::min({r->block, std::size_t(room), r->bytes->size() - r->at});
    if (n == 0) return AVERROR_EOF;
    std::memcpy(to, r->bytes->data() + r->at, n);
    r->at += n;
    return int(n);
}

// The whole stream from memory in reads of state.range(0) bytes, as the program's own
// demultiplexer gets it. Without parsers: whole PES payloads, as the program hands them on.
void ffmpegDemux(benchmark::State& state) {
    const std::vector<std::uint8_t>& ts = vt::benchStream();
    if (ts.empty()) {
        state.SkipWithError("no stream: set VN_BENCH_TS");
        return;
    }
    const std::size_t block = std::size_t(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        MemoryReader reader{&ts, 0, block};
        auto* buffer = static_cast<std::uint8_t*>(av_malloc(block));
        AVIOContext* io = avio_alloc_context(buffer, int(block), 0, &reader, readBlock, nullptr, nullptr);
        AVFormatContext* format = avformat_alloc_context();
        format->pb = io;
        format->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN | AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, av_find_input_format("mpegts"), nullptr) < 0) {
            state.SkipWithError("libavformat did not open the stream");
            av_freep(&io->buffer);
            avio_context_free(&io);
            return;
        }
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            bytes += std::size_t(packet->size);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
        av_freep(&io->buffer);
        avio_context_free(&io);
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes == 0) state.SkipWithError("libavformat gave no packet");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(ts.size()));
}
BENCHMARK(ffmpegDemux)->Arg(1316)->Arg(16384)->Unit(benchmark::kMillisecond);

// The picture of the program's own conversion benchmark: 1920 x 1080 visible in 1920 x 1088,
// limited range in, full range BGRA out, on one thread.
void swscaleConvert(benchmark::State& state) {
    using In = vt::Nv12Input;
    const int stride = In::stride, frameHeight = In::frameHeight, width = In::width, height = In::height;
    const In input = vt::benchNv12();
    const std::vector<std::uint8_t>& nv12 = input.bytes;
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
    SwsContext* sws = sws_alloc_context();
    av_opt_set_int(sws, "srcw", width, 0);
    av_opt_set_int(sws, "srch", height, 0);
    av_opt_set_int(sws, "src_format", AV_PIX_FMT_NV12, 0);
    av_opt_set_int(sws, "dstw", width, 0);
    av_opt_set_int(sws, "dsth", height, 0);
    av_opt_set_int(sws, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws, "sws_flags", SWS_POINT, 0);
    av_opt_set_int(sws, "threads", 1, 0);
    if (sws_init_context(sws, nullptr, nullptr) < 0) {
        state.SkipWithError("libswscale refused the conversion");
        sws_freeContext(sws);
        return;
    }
    const int* coefficients = sws_getCoefficients(state.range(0) ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    const std::uint8_t* source[4] = {nv12.data(), nv12.data() + std::size_t(stride) * frameHeight, nullptr, nullptr};
    const int sourceStrides[4] = {stride, stride, 0, 0};
    std::uint8_t* target[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int targetStrides[4] = {width * 4, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, source, sourceStrides, 0, height, target, targetStrides);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(swscaleConvert)->ArgName("bt709")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
