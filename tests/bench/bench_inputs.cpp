/*
 * Loads the stream from disk at the first call and shares it by reference, but builds the picture
 * anew at each call from a fixed seed.
 */
#include "bench_inputs.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace vt {

const std::vector<std::uint8_t>& benchStream() {
    static const std::vector<std::uint8_t> bytes = [] {
        const char* path = std::getenv("VN_BENCH_TS");
        std::ifstream in(path ? path : "stream.ts", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

Nv12Input benchNv12() {
    Nv12Input input;
    // 1920 x 1088 luma bytes and half as many of chroma: 3,133,440.
    input.bytes.resize(std::size_t(Nv12Input::stride) * Nv12Input::frameHeight * 3 / 2);
    std::mt19937 rng(5);
    for (auto& b : input.bytes) b = std::uint8_t(rng());
    return input;
}

} // namespace vt
