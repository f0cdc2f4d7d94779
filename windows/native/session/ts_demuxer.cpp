#include "session/ts_demuxer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace vn {
namespace {

constexpr std::size_t kPacket = 188;
constexpr std::uint8_t kSync = 0x47;
constexpr std::size_t kVideoPesLimit = 0x800000;
// The largest 16-bit PES length, 65535, plus the 6 bytes in front of what it counts.
constexpr std::size_t kAudioPesLimit = 65542;
constexpr std::size_t kAdtsBacklog = 8192;
// PTS values have 33 bits and start again at 0 after this many ticks.
constexpr std::int64_t kWrap = std::int64_t(1) << 33;
constexpr std::int64_t kHalfWrap = std::int64_t(1) << 32;
// Far beyond any real stream (some 1500 years of 90 kHz ticks); keeps the unwrapped
// clock and its conversion inside 64 bits whatever a hostile stream sends.
constexpr std::int64_t kPtsCeiling = std::int64_t(1) << 52;

constexpr int kSampleRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i << 24;
        for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrcTable = makeCrcTable();

// Leaves out the low PIDs reserved for tables and 8191, the null packet PID.
bool streamPid(int pid) { return pid >= 32 && pid <= 8190; }

} // namespace

std::uint32_t crc32Mpeg2(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

void TsDemuxer::push(const std::uint8_t* data, std::size_t size) {
    static_assert(std::tuple_size_v<decltype(pending)> == 2 * kPacket);
    std::size_t offset = 0;
    // A packet that straddles two calls is completed in `pending` first. The scan goes on
    // exactly as over one joined buffer, so the chunking never changes the result.
    while (pendingSize > 0 && offset < size) {
        const std::size_t held = pendingSize;
        const std::size_t take = std::min(size - offset, kPacket);
        std::memcpy(pending.data() + held, data + offset, take);
        pendingSize = held + take;
        offset += take;
        std::size_t position = 0;
        try {
            scan(pending.data(), pendingSize, position);
        } catch (...) {
            pendingSize = 0;
            throw;
        }
        if (position >= held) {
            // Only bytes of this call are left: go on scanning them in place.
            offset -= pendingSize - position;
            pendingSize = 0;
        } else {
            // The scan leaves less than one packet, so the rest fits before the next bytes.
            pendingSize -= position;
            std::memmove(pending.data(), pending.data() + position, pendingSize);
        }
    }
    if (pendingSize == 0 && offset < size) {
        std::size_t position = offset;
        scan(data, size, position);
        pendingSize = size - position;
        std::memcpy(pending.data(), data + position, pendingSize);
    }
}

void TsDemuxer::scan(const std::uint8_t* data, std::size_t size, std::size_t& position) {
    while (size - position >= kPacket) {
        if (data[position] != kSync) {
            // Searches just the positions where a whole packet still fits.
            const void* sync = std::memchr(data + position, kSync, size - position - kPacket + 1);
            if (!sync) {
                // Keeps the last 187 bytes, which may hold the start of a packet that the next
                // call completes.
                position = size - kPacket + 1;
                return;
            }
            position = static_cast<std::size_t>(static_cast<const std::uint8_t*>(sync) - data);
        }
        const std::uint8_t* p = data + position;
        position += kPacket;
        packet(p);
    }
}

void TsDemuxer::flush() {
    deliverPes(videoPes, true);
    deliverPes(audioPes, false);
}

void TsDemuxer::packet(const std::uint8_t* p) {
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const bool unitStart = (p[1] & 0x40) != 0;
    const int scrambling = p[3] >> 6;
    const int adaptation = (p[3] >> 4) & 3;
    const int counter = p[3] & 0x0F;
    // The transport error flag, scrambling or the reserved adaptation value 0 make the payload
    // unusable, so the unit it belonged to is dropped as well.
    if ((p[1] & 0x80) || scrambling != 0 || adaptation == 0) {
        resetPid(pid);
        return;
    }
    std::size_t offset = 4;
    if (adaptation & 2) {
        const std::size_t length = p[4];
        // 4 header bytes, the length byte and 183 more fill the packet exactly.
        if (length > 183) {
            resetPid(pid);
            return;
        }
        if (length > 0 && (p[5] & 0x80)) {
            // An announced discontinuity: forgetting the counter lets this packet's value start a
            // new sequence.
            continuity.erase(pid);
            resetPid(pid);
        }
        offset = length + 5;
    }
    // Must come before the counter check, because packets without payload do not advance the
    // counter.
    if (!(adaptation & 1) || offset >= kPacket) return;

    auto last = continuity.find(pid);
    if (last != continuity.end()) {
        if (counter == last->second) return;  // repeated packet
        // The mask makes 0 the successor of 15.
        const bool gap = counter != ((last->second + 1) & 0x0F);
        last->second = counter;
        // The packet itself is still used: a unit start begins afresh, and a continuation is
        // ignored until the next start.
        if (gap) resetPid(pid);
    } else {
        continuity.emplace(pid, counter);
    }

    const std::uint8_t* payload = p + offset;
    const std::size_t size = kPacket - offset;
    if (pid == 0 || pid == pmtPid) section(pid, payload, size, unitStart);
    else if (pid == videoPid) collectPes(videoPes, true, payload, size, unitStart);
    else if (pid == audioPid) collectPes(audioPes, false, payload, size, unitStart);
}

// Forgets everything half-collected on a PID but leaves its continuity counter alone. The swaps
// release the memory, which clear would keep.
void TsDemuxer::resetPid(int pid) {
    sections.erase(pid);
    if (pid == videoPid) {
        std::vector<std::uint8_t>().swap(videoPes.bytes);
        videoPes.started = false;
        if (onDiscontinuity) onDiscontinuity();
    }
    if (pid == audioPid) {
        std::vector<std::uint8_t>().swap(audioPes.bytes);
        audioPes.started = false;
        std::vector<std::uint8_t>().swap(adts);
    }
}

void TsDemuxer::section(int pid, const std::uint8_t* payload, std::size_t size, bool unitStart) {
    if (unitStart) {
        if (size == 0) return;
        const std::size_t pointer = payload[0];
        if (pointer + 1 >= size) return;
        if (pointer > 0) {
            auto open = sections.find(pid);
            if (open != sections.end()) {
                // The bytes before the pointer's target are the tail of the previous section and
                // must complete it before the buffer is replaced.
                open->second.insert(open->second.end(), payload + 1, payload + 1 + pointer);
                parseSections(pid);
            }
        }
        sections[pid].assign(payload + pointer + 1, payload + size);
        parseSections(pid);
    } else {
        auto open = sections.find(pid);
        if (open == sections.end()) return;
        open->second.insert(open->second.end(), payload, payload + size);
        parseSections(pid);
    }
}

void TsDemuxer::parseSections(int pid) {
    for (;;) {
        // Looked up again on every turn: a PMT may reset the very PID being parsed
        // (after a PAT moved the PMT onto an old stream PID), which drops its buffer.
        auto open = sections.find(pid);
        if (open == sections.end()) return;
        std::vector<std::uint8_t>& b = open->second;
        if (b.size() < 3 || b[0] == 0xFF) break;
        const std::size_t sectionLength = (std::size_t(b[1] & 0x0F) << 8) | b[2];
        // The minimum is 5 header bytes plus the 4-byte CRC; the maximum makes a section of 1024
        // bytes with its first 3 bytes.
        if (sectionLength < 9 || sectionLength > 1021) {
            b.clear();
            return;
        }
        const std::size_t n = sectionLength + 3;
        if (b.size() < n) return;
        // Bit 0 of byte 5 marks a table that applies now; one announced for later is skipped, as
        // is one with a bad CRC.
        if ((b[5] & 1) && crc32Mpeg2(b.data(), n) == 0) {
            // A copy, because interpret can reach resetPid and erase the buffer that b refers to.
            const std::vector<std::uint8_t> table(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
            interpret(pid, table.data(), n);
            open = sections.find(pid);
            if (open == sections.end()) return;
        }
        open->second.erase(open->second.begin(), open->second.begin() + static_cast<std::ptrdiff_t>(n));
    }
    auto open = sections.find(pid);
    if (open != sections.end() && !open->second.empty() && open->second[0] == 0xFF) open->second.clear();
}

void TsDemuxer::interpret(int pid, const std::uint8_t* b, std::size_t n) {
    if (b[0] == 0 && pid == 0) {
        for (std::size_t e = 8; e + 4 <= n - 4; e += 4) {
            // Program number 0 names the network table, not a program. The first other entry
            // decides, and the rest are not read.
            if (((b[e] << 8) | b[e + 1]) == 0) continue;
            const int pmt = ((b[e + 2] & 0x1F) << 8) | b[e + 3];
            if (streamPid(pmt)) pmtPid = pmt;
            return;
        }
        return;
    }
    if (b[0] != 2 || n < 16) return;
    const std::size_t programInfo = (std::size_t(b[10] & 0x0F) << 8) | b[11];
    // The entries are read first and the resulting PIDs applied once: a table that lists
    // several H.264 streams and comes again every few packets must not reset the video
    // (and report a loss) each time it passes through the earlier entries.
    int video = videoPid, audio = audioPid;
    for (std::size_t e = 12 + programInfo; e + 5 <= n - 4;) {
        const int type = b[e];
        const int es = ((b[e + 1] & 0x1F) << 8) | b[e + 2];
        const std::size_t info = (std::size_t(b[e + 3] & 0x0F) << 8) | b[e + 4];
        // Type 0x1B is H.264 and 0x0F is AAC in ADTS. Later matches overwrite earlier ones, so the
        // last entry of each type wins.
        if (streamPid(es) && es != pmtPid && es != audio && type == 0x1B) video = es;
        if (streamPid(es) && es != pmtPid && es != video && type == 0x0F) audio = es;
        e += 5 + info;
    }
    if (video != videoPid) {
        // The reset must precede the assignment, since resetPid compares with the current PID. At
        // first that is -1 on both sides, so finding the first video stream also calls
        // onDiscontinuity.
        resetPid(videoPid);
        videoPid = video;
    }
    if (audio != audioPid) {
        resetPid(audioPid);
        audioPid = audio;
    }
}

void TsDemuxer::collectPes(PesBuffer& pes, bool video, const std::uint8_t* payload, std::size_t size,
                           bool unitStart) {
    if (unitStart) {
        // A new start ends the previous unit. This is how a PES with length 0, meaning
        // unspecified, gets delivered.
        deliverPes(pes, video);
        pes.started = true;
    }
    if (!pes.started) return;
    if (pes.bytes.size() + size > (video ? kVideoPesLimit : kAudioPesLimit)) {
        std::vector<std::uint8_t>().swap(pes.bytes);
        pes.started = false;
        if (video && onDiscontinuity) onDiscontinuity();
        return;
    }
    pes.bytes.insert(pes.bytes.end(), payload, payload + size);
    if (pes.bytes.size() >= 6) {
        const std::size_t length = (std::size_t(pes.bytes[4]) << 8) | pes.bytes[5];
        // A named length that has been reached delivers at once, without waiting for the next
        // start; surplus bytes are cut off.
        if (length != 0 && pes.bytes.size() >= length + 6) {
            pes.bytes.resize(length + 6);
            deliverPes(pes, video);
        }
    }
}

void TsDemuxer::deliverPes(PesBuffer& pes, bool video) {
    pes.started = false;
    std::vector<std::uint8_t>& b = pes.bytes;
    // A PES that names its length and ends short lost packets that the 4-bit counter could
    // not show (a multiple of 16): what it holds does not fit together.
    if (b.size() >= 6) {
        const std::size_t length = (std::size_t(b[4]) << 8) | b[5];
        if (length != 0 && b.size() < length + 6) {
            b.clear();
            if (video) {
                if (onDiscontinuity) onDiscontinuity();
            } else {
                adts.clear();
            }
            return;
        }
    }
    // Requires the 00 00 01 start code, the marker bits 10 and at least one payload byte after the
    // optional header, whose size is in byte 8.
    if (b.size() < 9 || b[0] != 0 || b[1] != 0 || b[2] != 1 || (b[6] & 0xC0) != 0x80 ||
        std::size_t(9) + b[8] >= b.size()) {
        b.clear();
        return;
    }
    const std::size_t header = std::size_t(9) + b[8];
    const std::int64_t time = parsePts(b);
    if (video) {
        // The one copy of the picture data; the collecting buffer keeps its capacity for
        // the next access unit, and is empty before the callback runs.
        unit.assign(b.begin() + static_cast<std::ptrdiff_t>(header), b.end());
        b.clear();
        if (onVideo) onVideo(unit, time);
        return;
    }
    // Without a time stamp the clock runs on from the frames already counted.
    if (time >= 0) audioClock = time;
    adts.insert(adts.end(), b.begin() + static_cast<std::ptrdiff_t>(header), b.end());
    b.clear();
    cutAdts();
}

void TsDemuxer::cutAdts() {
    std::size_t i = 0;
    // Consumed frames leave the backlog even when a callback throws, so none is delivered twice.
    auto trim = [&] {
        adts.erase(adts.begin(), adts.begin() + static_cast<std::ptrdiff_t>(i));
        // A frame length has 13 bits, at most 8191, so an incomplete frame never exceeds this
        // limit; a larger rest can remain after a callback threw.
        if (adts.size() > kAdtsBacklog) adts.clear();
    };
    while (adts.size() - i >= 7) {
        const std::uint8_t* h = adts.data() + i;
        const std::size_t headerSize = (h[1] & 1) ? 7 : 9;
        const int index = (h[2] >> 2) & 0x0F;
        const int channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        const std::size_t frameLength = (std::size_t(h[3] & 3) << 11) | (std::size_t(h[4]) << 3) | (h[5] >> 5);
        // Accepts AAC LC, one or two channels and a single data block per frame. Anything else
        // moves on by one byte to look for the next header.
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || index > 12 || (channels != 1 && channels != 2) ||
            frameLength < headerSize || (h[2] >> 6) != 1 || (h[6] & 3) != 0) {
            ++i;
            continue;
        }
        // The rest of this frame is expected in the next audio PES.
        if (adts.size() - i < frameLength) break;
        const int rate = kSampleRates[index];
        const std::int64_t pts = audioClock;
        // 1024 samples in 100-ns units: at 48000 Hz the step is 213333.
        const std::int64_t step = std::int64_t(10240000000) / rate;
        if (audioClock <= std::numeric_limits<std::int64_t>::max() - step) audioClock += step;
        // Advanced before the callback, so that trim also removes this frame if it throws.
        i += frameLength;
        if (onAudio) {
            AudioPacket packet;
            packet.data.assign(h + headerSize, h + frameLength);
            packet.sampleRate = rate;
            packet.channels = channels;
            packet.frequencyIndex = index;
            packet.pts = pts;
            try {
                onAudio(packet);
            } catch (...) {
                trim();
                throw;
            }
        }
    }
    trim();
}

std::int64_t TsDemuxer::parsePts(const std::vector<std::uint8_t>& b) {
    // The time needs its flag, 5 header bytes and three marker bits set; otherwise -1 is returned
    // and lastPts is untouched.
    if (b.size() < 14 || !(b[7] & 0x80) || b[8] < 5 || !(b[9] & 1) || !(b[11] & 1) || !(b[13] & 1)) return -1;
    const std::int64_t raw = (std::int64_t((b[9] >> 1) & 7) << 30) | (std::int64_t(b[10]) << 22) |
                             (std::int64_t(b[11] >> 1) << 15) | (std::int64_t(b[12]) << 7) | (b[13] >> 1);
    if (lastPts >= kPtsCeiling) lastPts = -1;
    std::int64_t t = raw;
    if (lastPts >= 0) {
        // Picks the turn of the 33-bit counter nearest to the last time. After 8589934000 a raw
        // 500 lies more than half a turn back, so it becomes 8589935092, which is 1092 ticks
        // later.
        t = raw + (lastPts / kWrap) * kWrap;
        if (t - lastPts > kHalfWrap) t -= kWrap;
        if (lastPts - t > kHalfWrap) t += kWrap;
    }
    lastPts = t;
    // t * 10,000,000 / 90,000 with the same truncation, without the large intermediate.
    return t * 1000 / 9;
}

} // namespace vn
