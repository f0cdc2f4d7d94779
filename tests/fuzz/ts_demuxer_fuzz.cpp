// libFuzzer target: any bytes, in any chunking, must neither crash the demultiplexer nor
// change what it delivers.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "session/ts_demuxer.h"

namespace {

// Running hash of all that a pass delivers, in order, so that two passes compare without keeping
// their output.
struct Digest {
    std::uint64_t hash = 1469598103934665603ull;
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    }
    void add(const std::vector<std::uint8_t>& bytes) {
        // The length goes first, so a byte that moves from one unit to the next changes the hash.
        add(bytes.size());
        for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    }
};

void check(bool ok) {
    if (!ok) std::abort();
}

// chunk must be above zero when there is data, or the push loop would not advance.
std::uint64_t run(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    Digest d;
    vn::TsDemuxer demuxer;
    demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t time) {
        check(unit.size() <= 0x800000 && time >= -1 - (std::int64_t(1) << 33) * 1000 / 9);
        d.add('v');
        d.add(unit);
        d.add(std::uint64_t(time));
    };
    demuxer.onAudio = [&](const vn::AudioPacket& p) {
        check(p.channels == 1 || p.channels == 2);
        check(p.frequencyIndex >= 0 && p.frequencyIndex <= 12 && p.sampleRate >= 7350 && p.sampleRate <= 96000);
        check(p.data.size() < 8192);
        d.add('a');
        d.add(p.data);
        d.add(std::uint64_t(p.pts));
        // The channel count, 1 or 2 by the check above, stays below the factor 16: 48000 and 2
        // give 768002.
        d.add(std::uint64_t(p.sampleRate * 16 + p.channels));
    };
    demuxer.onDiscontinuity = [&] { d.add('d'); };
    for (std::size_t at = 0; at < size; at += chunk) demuxer.push(data + at, std::min(chunk, size - at));
    demuxer.flush();
    return d.hash;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose a chunk size for the second pass.
    const std::size_t chunk = 1 + ((std::size_t(data[0]) << 8 | data[1]) % 1400);
    // Bytes 05 23 (hexadecimal) give 1 + 1315 = 1316, within 1 to 1400; only what follows them is
    // stream.
    data += 2;
    size -= 2;
    // The reference pass takes everything in one push; an input of just two bytes only flushes.
    check(run(data, size, size ? size : 1) == run(data, size, chunk));
    return 0;
}
