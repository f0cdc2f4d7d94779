/*
 * Writes an MP4 front to back: an ftyp box, an mdat box whose length is unknown until the end,
 * then the moov index. The constructor writes both headers, writeSample appends data and notes its
 * place and times in tracks_, and finish builds the index from those notes and patches the mdat
 * length. position_ follows the end of the sample data, giving each sample's offset and the final
 * length. Tracks must be added before their samples, and finish comes last because it closes the
 * file.
 */
#include "mp4_file.h"

#include <algorithm>
#include <cstring>

namespace standin {
namespace {

// Units per second. The movie and its tracks share this scale, so times are copied into the boxes
// without conversion.
constexpr std::uint32_t timeScale = 10'000'000;

// Byte buffer with chained writers. Numbers go out high byte first, as MP4 requires: u16(0x1234)
// appends 12 34. u8 keeps the low 8 bits, so callers only need to shift.
struct Buf {
    std::vector<std::uint8_t> b;
    Buf& u8(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Buf& u16(unsigned v) { return u8(v >> 8).u8(v); }
    Buf& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xffff); }
    Buf& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
    Buf& tag(const char* t) { return u8(t[0]).u8(t[1]).u8(t[2]).u8(t[3]); }
    Buf& zeros(int n) {
        b.insert(b.end(), static_cast<std::size_t>(n), 0);
        return *this;
    }
    Buf& add(const std::vector<std::uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Buf& matrix() {
        // The identity matrix. The first two columns are 16.16 fixed point, the last is 2.30,
        // hence the different value for 1.
        const std::uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
        for (auto v : m) u32(v);
        return *this;
    }
};

std::vector<std::uint8_t> box(const char* type, const std::vector<std::uint8_t>& content) {
    Buf out;
    // The length counts the 8 bytes of length and type as well, so an empty box says 8.
    out.u32(static_cast<std::uint32_t>(content.size() + 8)).tag(type).add(content);
    return out.b;
}

// A box whose content starts with one version byte and three flag bytes. In this file version 1
// goes with 64-bit times.
std::vector<std::uint8_t> fullBox(const char* type, unsigned version, unsigned flags, const std::vector<std::uint8_t>& content) {
    Buf head;
    head.u8(version).u8(flags >> 16).u16(flags & 0xffff).add(content);
    return box(type, head.b);
}

// An MPEG-4 descriptor with a one-byte length (every descriptor here is short).
std::vector<std::uint8_t> descriptor(unsigned tag, const std::vector<std::uint8_t>& content) {
    Buf out;
    out.u8(tag).u8(static_cast<unsigned>(content.size())).add(content);
    return out.b;
}

} // namespace

Mp4File::Mp4File(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {
    Buf head;
    head.add(box("ftyp", Buf().tag("isom").u32(512).tag("isom").tag("iso2").tag("avc1").tag("mp41").b));
    // mdat with a 64-bit size, patched by finish().
    head.u32(1).tag("mdat").u64(0);
    out_.write(reinterpret_cast<const char*>(head.b.data()), static_cast<std::streamsize>(head.b.size()));
    // ftyp takes 8 + 24 = 32 bytes, so mdat starts at 32 and the first sample at 48. The 32-bit
    // length of 1 tells readers that the real length follows the type as 64 bits.
    mdatStart_ = head.b.size() - 16;
    position_ = head.b.size();
}

int Mp4File::addTrack(const Track& track) {
    tracks_.push_back({track, {}});
    return static_cast<int>(tracks_.size() - 1);
}

// The offset is noted before position_ moves on. Negative times and durations become 0; an unknown
// track index throws from at().
bool Mp4File::writeSample(int track, const std::vector<std::uint8_t>& data, std::int64_t time, std::int64_t duration) {
    auto& t = tracks_.at(static_cast<std::size_t>(track));
    t.samples.push_back({position_, static_cast<std::uint32_t>(data.size()), std::max<std::int64_t>(time, 0),
                         std::max<std::int64_t>(duration, 0)});
    out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    position_ += data.size();
    return static_cast<bool>(out_);
}

// Builds one track's part of the index. Inner boxes come first, because a box needs the finished
// length of its content.
std::vector<std::uint8_t> Mp4File::trak(std::size_t index) const {
    const TrackState& t = tracks_[index];
    const auto& s = t.samples;
    const std::int64_t first = s.empty() ? 0 : s.front().time;
    std::vector<std::int64_t> deltas;
    for (std::size_t i = 0; i < s.size(); ++i)
        deltas.push_back(i + 1 < s.size() ? std::max<std::int64_t>(s[i + 1].time - s[i].time, 0) : s[i].duration);
    std::int64_t mediaDuration = 0;
    for (auto d : deltas) mediaDuration += d;
    // Track ids start at 1, since 0 is not allowed.
    const auto trackId = static_cast<std::uint32_t>(index + 1);

    Buf tkhd;
    tkhd.u64(0).u64(0).u32(trackId).u32(0).u64(static_cast<std::uint64_t>(first + mediaDuration)).zeros(8);
    tkhd.u16(0).u16(t.info.video ? 0 : 1).u16(t.info.video ? 0 : 0x100).u16(0).matrix();
    // Width and height are 16.16 fixed point.
    tkhd.u32(static_cast<std::uint32_t>(t.info.width) << 16).u32(static_cast<std::uint32_t>(t.info.height) << 16);

    std::vector<std::uint8_t> edts;
    if (first > 0) {
        // An empty edit keeps the first sample at its own time.
        Buf elst;
        // Two edits: nothing is shown for the length of first (media time -1), then the media
        // plays from 0. A first sample at 5,000,000 thus starts after half a second.
        elst.u32(2).u64(static_cast<std::uint64_t>(first)).u64(~0ull).u32(0x10000);
        elst.u64(static_cast<std::uint64_t>(mediaDuration)).u64(0).u32(0x10000);
        edts = box("edts", fullBox("elst", 1, 0, elst.b));
    }

    Buf mdhd;
    mdhd.u64(0).u64(0).u32(timeScale).u64(static_cast<std::uint64_t>(mediaDuration)).u16(0x55c4).u16(0);
    Buf hdlr;
    hdlr.u32(0).tag(t.info.video ? "vide" : "soun").zeros(12);
    const char* name = t.info.video ? "VideoHandler" : "SoundHandler";
    hdlr.b.insert(hdlr.b.end(), name, name + std::strlen(name) + 1);

    std::vector<std::uint8_t> entry;
    if (t.info.video) {
        Buf avcc;
        // Profile, constraints and level are copied from bytes 1 to 3 of the SPS; at() throws if
        // it is shorter. 0xff announces 4-byte NAL lengths, which the sample data must use, and
        // 0xe1 a single SPS.
        avcc.u8(1).u8(t.info.sps.at(1)).u8(t.info.sps.at(2)).u8(t.info.sps.at(3)).u8(0xff).u8(0xe1);
        avcc.u16(static_cast<unsigned>(t.info.sps.size())).add(t.info.sps).u8(1);
        avcc.u16(static_cast<unsigned>(t.info.pps.size())).add(t.info.pps);
        Buf avc1;
        avc1.zeros(6).u16(1).zeros(16).u16(static_cast<unsigned>(t.info.width)).u16(static_cast<unsigned>(t.info.height));
        avc1.u32(0x480000).u32(0x480000).u32(0).u16(1).zeros(32).u16(0x18).u16(0xffff);
        avc1.add(box("avcC", avcc.b));
        entry = box("avc1", avc1.b);
    } else {
        Buf config;
        config.u8(0x40).u8(0x15).u8(0).u16(0).u32(0).u32(0).add(descriptor(5, t.info.audioConfig));
        Buf es;
        // Descriptors nest, each length covering those inside. With a 2-byte audioConfig,
        // descriptor 5 takes 4 bytes, descriptor 4 takes 2 + 13 + 4 = 19, and the outer content is
        // 3 + 19 + 3 = 25.
        es.u16(trackId).u8(0).add(descriptor(4, config.b)).add(descriptor(6, {2}));
        Buf mp4a;
        mp4a.zeros(6).u16(1).zeros(8).u16(static_cast<unsigned>(t.info.channels)).u16(16).u16(0).u16(0);
        mp4a.u32(static_cast<std::uint32_t>(t.info.sampleRate) << 16);
        mp4a.add(fullBox("esds", 0, 0, descriptor(3, es.b)));
        entry = box("mp4a", mp4a.b);
    }

    Buf stsd;
    stsd.u32(1).add(entry);
    Buf stts;
    // Equal neighbouring durations become one (count, duration) pair: three samples of 333333 give
    // the single entry 3, 333333.
    std::vector<std::pair<std::uint32_t, std::int64_t>> runs;
    for (auto d : deltas) {
        if (!runs.empty() && runs.back().second == d)
            ++runs.back().first;
        else
            runs.push_back({1, d});
    }
    stts.u32(static_cast<std::uint32_t>(runs.size()));
    for (auto& r : runs) stts.u32(r.first).u32(static_cast<std::uint32_t>(r.second));
    Buf stsc;
    stsc.u32(s.empty() ? 0 : 1);
    // One entry covers all chunks: from chunk 1 on, one sample each. The offset table below
    // therefore needs one offset per sample.
    if (!s.empty()) stsc.u32(1).u32(1).u32(1);
    Buf stsz;
    stsz.u32(0).u32(static_cast<std::uint32_t>(s.size()));
    for (auto& x : s) stsz.u32(x.size);
    Buf co64;
    co64.u32(static_cast<std::uint32_t>(s.size()));
    for (auto& x : s) co64.u64(x.offset);

    Buf stbl;
    stbl.add(fullBox("stsd", 0, 0, stsd.b)).add(fullBox("stts", 0, 0, stts.b)).add(fullBox("stsc", 0, 0, stsc.b));
    stbl.add(fullBox("stsz", 0, 0, stsz.b)).add(fullBox("co64", 0, 0, co64.b));
    Buf dinf;
    // Flag 1 says that the media is in this same file, so the entry carries no address.
    dinf.add(fullBox("dref", 0, 0, Buf().u32(1).add(fullBox("url ", 0, 1, {})).b));
    Buf minf;
    if (t.info.video)
        minf.add(fullBox("vmhd", 0, 1, Buf().zeros(8).b));
    else
        minf.add(fullBox("smhd", 0, 0, Buf().zeros(4).b));
    minf.add(box("dinf", dinf.b)).add(box("stbl", stbl.b));
    Buf mdia;
    mdia.add(fullBox("mdhd", 1, 0, mdhd.b)).add(fullBox("hdlr", 0, 0, hdlr.b)).add(box("minf", minf.b));
    Buf trak;
    trak.add(fullBox("tkhd", 1, 3, tkhd.b)).add(edts).add(box("mdia", mdia.b));
    return box("trak", trak.b);
}

// The movie lasts as long as the track that ends last; tracks without samples are ignored.
std::vector<std::uint8_t> Mp4File::moov() const {
    std::int64_t duration = 0;
    for (const auto& t : tracks_)
        if (!t.samples.empty()) duration = std::max(duration, t.samples.back().time + t.samples.back().duration);
    Buf mvhd;
    mvhd.u64(0).u64(0).u32(timeScale).u64(static_cast<std::uint64_t>(duration)).u32(0x10000).u16(0x100).zeros(10);
    mvhd.matrix().zeros(24).u32(static_cast<std::uint32_t>(tracks_.size() + 1));
    Buf moov;
    moov.add(fullBox("mvhd", 1, 0, mvhd.b));
    for (std::size_t i = 0; i < tracks_.size(); ++i) moov.add(trak(i));
    return box("moov", moov.b);
}

bool Mp4File::finish() {
    // Written first, while the stream still stands at the end of the sample data. position_ is
    // left alone, so the index is not counted as part of mdat.
    const std::vector<std::uint8_t> index = moov();
    out_.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size()));
    Buf size;
    // Counts the 16-byte header too: a single 100-byte sample gives 148 - 32 = 116. It goes 8
    // bytes into the box, after the short length and the type.
    size.u64(position_ - mdatStart_);
    out_.seekp(static_cast<std::streamoff>(mdatStart_ + 8));
    out_.write(reinterpret_cast<const char*>(size.b.data()), 8);
    out_.close();
    // A stream error stays set, so this also reports a failed open or an earlier failed write.
    return !out_.fail();
}

} // namespace standin
