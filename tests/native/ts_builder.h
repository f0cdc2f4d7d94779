/*
 * Free functions make the units a stream carries, namely PAT and PMT sections, PES packets and
 * ADTS frames, and Writer cuts them into 188-byte packets. A usual path is tables() first, then
 * pes() around H.264 data or adts() frames, passed to unit(), with fresh() handing over what was
 * added. Arguments are not range-checked, and several options produce deliberately damaged or
 * unusual streams.
 */
#pragma once
// Builds transport streams byte by byte, for the cases ffmpeg does not produce.
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "session/ts_demuxer.h"

namespace tsb {

using Bytes = std::vector<std::uint8_t>;

constexpr int kPmt = 0x1000;
constexpr int kVideo = 0x100;
constexpr int kAudio = 0x101;
constexpr std::uint8_t kH264 = 0x1B;
constexpr std::uint8_t kAdts = 0x0F;

struct PacketOptions {
    int counter = -1;  // -1: the next one for the PID
    bool transportError = false;
    bool discontinuity = false;  // adaptation field discontinuity_indicator
    // Fills two header bits, so 0 to 3.
    int scrambling = 0;
};

// Appends CRC_32 to a section.
inline Bytes withCrc(Bytes section, bool good = true) {
    // A bad checksum differs in one bit, the lowest of its second byte, so the section is
    // otherwise intact.
    const std::uint32_t crc = vn::crc32Mpeg2(section.data(), section.size()) ^ (good ? 0u : 0x00010000u);
    for (int shift = 24; shift >= 0; shift -= 8) section.push_back(std::uint8_t(crc >> shift));
    return section;
}

inline Bytes patSection(int pmtPid, bool goodCrc = true, int program = 1) {
    // The 13 is the section length, counted from the byte after it: 9 bytes here and 4 of CRC.
    // PIDs have 13 bits; the top three bits of their first byte are reserved and set.
    Bytes s = {0x00, 0xB0, 13, 0x00, 0x01, 0xC1, 0x00, 0x00, std::uint8_t(program >> 8), std::uint8_t(program),
               std::uint8_t(0xE0 | (pmtPid >> 8)), std::uint8_t(pmtPid)};
    return withCrc(s, goodCrc);
}

struct Stream {
    std::uint8_t type;
    int pid;
};

inline Bytes pmtSection(const std::vector<Stream>& streams, bool goodCrc = true, bool current = true,
                        std::size_t programInfo = 0) {
    // Counts from the byte after the length field to the end of the CRC. Two streams without
    // descriptors give 9 + 10 + 4 = 23.
    const std::size_t length = 9 + programInfo + 5 * streams.size() + 4;
    // The first stream carries the PCR; 0x1FFF says that there is none.
    const int pcr = streams.empty() ? 0x1FFF : streams.front().pid;
    Bytes s = {0x02, std::uint8_t(0xB0 | (length >> 8)), std::uint8_t(length), 0x00, 0x01,
               std::uint8_t(current ? 0xC1 : 0xC0), 0x00, 0x00, std::uint8_t(0xE0 | (pcr >> 8)), std::uint8_t(pcr),
               std::uint8_t(0xF0 | (programInfo >> 8)), std::uint8_t(programInfo)};
    for (std::size_t i = 0; i < programInfo; i += 2) {
        // Private descriptors of 0 bytes each: tag 0x80, length 0.
        s.push_back(0x80);
        s.push_back(0x00);
    }
    // Descriptors are written in pairs of bytes, so an odd programInfo runs one over: 5 writes 6,
    // and this cuts it back to match the length already stored.
    s.resize(12 + programInfo);
    for (const Stream& e : streams) {
        const Bytes entry = {e.type, std::uint8_t(0xE0 | (e.pid >> 8)), std::uint8_t(e.pid), 0xF0, 0x00};
        s.insert(s.end(), entry.begin(), entry.end());
    }
    return withCrc(s, goodCrc);
}

// A PES: start code, stream id, length (0 when unbounded), flags, optional PTS, payload.
inline Bytes pes(std::uint8_t streamId, const Bytes& payload, std::int64_t pts = -1, bool bounded = false) {
    const std::size_t header = pts >= 0 ? 5 : 0;
    // Counts the bytes after the length field: 100 bytes of payload with a PTS give 3 + 5 + 100 =
    // 108. It has to fit 16 bits.
    const std::size_t length = bounded ? 3 + header + payload.size() : 0;
    Bytes b = {0x00, 0x00, 0x01, streamId, std::uint8_t(length >> 8), std::uint8_t(length), 0x80,
               std::uint8_t(pts >= 0 ? 0x80 : 0x00), std::uint8_t(header)};
    if (pts >= 0) {
        // The 33-bit PTS is split into 3, 15 and 15 bits, each group followed by a marker bit of
        // 1. 90000, one second, becomes 21 00 05 BF 21 in hex.
        const std::uint64_t t = std::uint64_t(pts);
        b.push_back(std::uint8_t(0x21 | ((t >> 29) & 0x0E)));
        b.push_back(std::uint8_t(t >> 22));
        b.push_back(std::uint8_t(((t >> 14) & 0xFE) | 1));
        b.push_back(std::uint8_t(t >> 7));
        b.push_back(std::uint8_t(((t << 1) & 0xFE) | 1));
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// One ADTS frame (AAC LC unless profile says otherwise) around `data`.
inline Bytes adts(const Bytes& data, int index = 3, int channels = 2, bool crc = false, int profile = 1) {
    // The frame length includes the header and is spread over three bytes in 13 bits: 100 bytes of
    // data give 107, stored as 0, 0x0D and the top bits of 0x7F.
    const std::size_t length = (crc ? 9 : 7) + data.size();
    Bytes f = {0xFF, std::uint8_t(crc ? 0xF0 : 0xF1),
               std::uint8_t((profile << 6) | (index << 2) | (channels >> 2)),
               std::uint8_t(((channels & 3) << 6) | (length >> 11)), std::uint8_t(length >> 3),
               std::uint8_t(((length & 7) << 5) | 0x1F), 0xFC};
    if (crc) {
        // Fixed bytes, not computed from the frame.
        f.push_back(0xAB);
        f.push_back(0xCD);
    }
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Neighbouring bytes differ by 7 modulo 256, so the pattern cannot contain a 00 00 01 start code,
// and a lost byte shows up in a comparison.
inline Bytes filled(std::size_t size, std::uint8_t seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(seed + i * 7);
    return b;
}

class Writer {
public:
    Bytes out;

    // One packet with at most 184 payload bytes; shorter payloads get adaptation-field stuffing.
    void packet(int pid, bool unitStart, const std::uint8_t* payload, std::size_t size, PacketOptions o = {}) {
        // Starting from 15 makes the first packet of a PID carry counter 0. An explicit counter is
        // stored as well, so later packets continue from it.
        int& last = counters.try_emplace(pid, 15).first->second;
        const int counter = o.counter >= 0 ? o.counter : (last + 1) & 15;
        last = counter;
        const bool adaptation = size < 184 || o.discontinuity;
        out.push_back(0x47);
        out.push_back(std::uint8_t((o.transportError ? 0x80 : 0) | (unitStart ? 0x40 : 0) | (pid >> 8)));
        out.push_back(std::uint8_t(pid));
        out.push_back(std::uint8_t((o.scrambling << 6) | (adaptation ? 0x30 : 0x10) | counter));
        if (adaptation) {
            // The length byte does not count itself: 100 payload bytes give 83, so 4 + 1 + 83 +
            // 100 = 188. At 183 the field is the length byte alone; the discontinuity flag needs a
            // payload of at most 182.
            const std::size_t length = 183 - size;
            out.push_back(std::uint8_t(length));
            if (length > 0) {
                out.push_back(o.discontinuity ? 0x80 : 0x00);
                out.insert(out.end(), length - 1, 0xFF);
            }
        }
        out.insert(out.end(), payload, payload + size);
    }

    // A payload split over as many packets as it needs; the first one starts the unit.
    void unit(int pid, const Bytes& payload, PacketOptions first = {}) {
        std::size_t at = 0;
        // The test comes last, so an empty payload still yields one packet. 400 bytes become 184,
        // 184 and 32, and the options apply to the first packet alone.
        do {
            const std::size_t n = std::min<std::size_t>(184, payload.size() - at);
            packet(pid, at == 0, payload.data() + at, n, at == 0 ? first : PacketOptions{});
            at += n;
        } while (at < payload.size());
    }

    void section(int pid, const Bytes& section) {
        // The pointer field: 0 means the section starts right after it.
        Bytes payload = {0x00};
        payload.insert(payload.end(), section.begin(), section.end());
        unit(pid, payload);
    }

    // The bytes written since the last call.
    Bytes fresh() {
        Bytes b(out.begin() + std::ptrdiff_t(taken), out.end());
        taken = out.size();
        return b;
    }

    // PAT and PMT for one H.264 and one AAC stream.
    void tables(int video = kVideo, int audio = kAudio) {
        // The PAT goes first because it names the PID on which the PMT follows.
        section(0, patSection(kPmt));
        section(kPmt, pmtSection({{kH264, video}, {kAdts, audio}}));
    }

private:
    std::map<int, int> counters;
    // An offset and not an iterator, since out may reallocate as it grows. It stays valid as long
    // as out is not shortened below it.
    std::size_t taken = 0;
};

} // namespace tsb
