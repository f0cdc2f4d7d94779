/*
 * Reads the whole stream file into memory, demultiplexes it and decodes video units only until one
 * picture exists, so the returned media goes on holding that picture.
 */
#include "bench/first_picture.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "session/ts_demuxer.h"

namespace vt {

std::unique_ptr<vn::Media> firstPicture(const wchar_t* path) {
    auto media = std::make_unique<vn::Media>(30);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vn::TsDemuxer demuxer;
    demuxer.onVideo = [&](const std::vector<std::uint8_t>& unit, std::int64_t pts) {
        if (!media->hasFrame()) media->decode(unit, pts);
    };
    demuxer.push(ts.data(), ts.size());
    demuxer.flush();
    media->endOfStream();
    // Tested only after flush and endOfStream, so a picture that either step releases still
    // counts.
    if (!media->hasFrame()) return nullptr;
    return media;
}

} // namespace vt
