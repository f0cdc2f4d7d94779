#pragma once
// A small MP4 writer for the stand-in sink writer: H.264 (avcC) and AAC (esds) tracks,
// one sample per chunk, 100-ns time scale, the index written at the end. No Windows header.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace standin {

class Mp4File {
public:
    struct Track {
        bool video = false;
        int width = 0, height = 0;             // video
        std::vector<std::uint8_t> sps, pps;    // video: NAL units with header byte
        int channels = 0, sampleRate = 0;      // audio
        std::vector<std::uint8_t> audioConfig; // audio: AudioSpecificConfig
    };

    // Creates (or empties) the file; good() tells whether that worked.
    explicit Mp4File(const std::filesystem::path& path);
    bool good() const { return static_cast<bool>(out_); }

    // Tracks are added before the first sample; returns the track's index.
    int addTrack(const Track& track);
    // time and duration in 100-ns units; video samples are length-prefixed NAL units.
    bool writeSample(int track, const std::vector<std::uint8_t>& data, std::int64_t time, std::int64_t duration);
    // Writes the index and closes the file.
    bool finish();

private:
    struct Sample {
        std::uint64_t offset;
        std::uint32_t size;
        std::int64_t time, duration;
    };
    struct TrackState {
        Track info;
        std::vector<Sample> samples;
    };
    std::vector<std::uint8_t> moov() const;
    std::vector<std::uint8_t> trak(std::size_t index) const;

    std::ofstream out_;
    std::uint64_t mdatStart_ = 0, position_ = 0;
    std::vector<TrackState> tracks_;
};

} // namespace standin
