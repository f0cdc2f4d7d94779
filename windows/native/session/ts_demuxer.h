#pragma once
// MPEG transport stream to H.264 access units and AAC frames. No Windows header, no lock:
// one thread feeds it and its callbacks run on that thread, inside push or flush.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace vn {

// One AAC LC frame as found in the stream.
struct AudioPacket {
    std::vector<std::uint8_t> data;  // raw data block: no ADTS header, no header CRC
    int sampleRate = 0;              // samples per second
    int channels = 0;                // 1 or 2
    int frequencyIndex = 0;          // ADTS sampling_frequency_index, 0 to 12
    std::int64_t pts = 0;            // 100-ns units
};

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial 0xFFFFFFFF, MSB first, no final XOR.
// A whole PSI section, its CRC field included, gives 0.
std::uint32_t crc32Mpeg2(const std::uint8_t* data, std::size_t length);

class TsDemuxer {
public:
    TsDemuxer() = default;

    // Bytes in pieces of any size and alignment. An exception from a callback leaves push
    // with the unit being delivered lost and the rest of that call's bytes dropped; the
    // demultiplexer stays usable for the next call.
    void push(const std::uint8_t* data, std::size_t size);
    // Delivers the video PES, then the audio PES being collected; everything else stays.
    void flush();

private:
    struct PesBuffer {
        std::vector<std::uint8_t> bytes;  // from the start code on
        bool started = false;
    };

    void scan(const std::uint8_t* data, std::size_t size, std::size_t& position);
    void packet(const std::uint8_t* p);
    void section(int pid, const std::uint8_t* payload, std::size_t size, bool unitStart);
    void parseSections(int pid);
    void interpret(int pid, const std::uint8_t* b, std::size_t n);
    void collectPes(PesBuffer& pes, bool video, const std::uint8_t* payload, std::size_t size, bool unitStart);
    void deliverPes(PesBuffer& pes, bool video);
    void cutAdts();
    void resetPid(int pid);
    std::int64_t parsePts(const std::vector<std::uint8_t>& b);

    // A packet cut by the end of a call (at most 187 bytes), then completed from the next
    // call's first bytes: never more than two packets.
    std::array<std::uint8_t, 2 * 188> pending{};
    std::size_t pendingSize = 0;
    std::vector<std::uint8_t> adts;
    std::map<int, std::vector<std::uint8_t>> sections;
    std::map<int, int> continuity;
    int pmtPid = -1;
    int videoPid = -1;
    int audioPid = -1;
    PesBuffer videoPes;
    PesBuffer audioPes;
    std::int64_t lastPts = -1;   // 90 kHz, unwrapped
    std::int64_t audioClock = 0; // 100 ns
    std::vector<std::uint8_t> unit; // the access unit handed to onVideo

public:
    // One video PES payload (an H.264 access unit in Annex B form) and its time in 100-ns
    // units, -1 when the PES has none. The vector is valid only during the call.
    std::function<void(const std::vector<std::uint8_t>&, std::int64_t)> onVideo;
    std::function<void(const AudioPacket&)> onAudio;
    // Video data was lost: the decoder should wait for the next IDR.
    std::function<void()> onDiscontinuity;
};

} // namespace vn
