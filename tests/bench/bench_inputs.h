#pragma once
// What the benchmarks of the program and of its peers read alike.
#include <cstdint>
#include <vector>

namespace vt {

// The transport stream that VN_BENCH_TS names (tools/bench.sh makes it), read once; empty
// when there is none.
const std::vector<std::uint8_t>& benchStream();

// One 1920 x 1080 picture decoded into 1920 x 1088 rows, as the H.264 decoder gives it:
// NV12 of random bytes, the same at every call.
struct Nv12Input {
    static constexpr int stride = 1920, frameHeight = 1088, width = 1920, height = 1080;
    std::vector<std::uint8_t> bytes;
};
Nv12Input benchNv12();

} // namespace vt
