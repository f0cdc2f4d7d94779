/*
 * Feeds transport stream bytes to vn::TsDemuxer and compares the callbacks it makes, in order,
 * with an expected list. The bytes come either from ffmpeg fixtures on disk or from tsb::Writer,
 * which builds packets with chosen damage. A Recorder turns the video, audio and discontinuity
 * callbacks into one list of events, so both content and order are checked. Streams end with a
 * flush, because a video unit of no stated length is held until the next one starts. Expected
 * times are in 100 ns units, converted from the stream's 90 kHz ticks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "session/ts_demuxer.h"
#include "ts_builder.h"

namespace {

using tsb::Bytes;
using tsb::kAudio;
using tsb::kPmt;
using tsb::kVideo;

// One callback, flattened so that a whole run compares with a single ==. Fields that a kind does
// not use keep their defaults, so a discontinuity has no bytes and time 0, and video has rate,
// channels and index 0.
struct Event {
    char kind;  // 'v' video, 'a' audio, 'd' discontinuity
    Bytes bytes;
    std::int64_t time = 0;
    int rate = 0, channels = 0, index = 0;
    bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. It prints the byte
// count instead of the bytes, which keeps a mismatch over large pictures readable.
void PrintTo(const Event& e, std::ostream* os) {
    *os << e.kind << "(" << e.bytes.size() << " bytes, t=" << e.time;
    if (e.kind == 'a') *os << ", " << e.rate << " Hz x" << e.channels << ", index " << e.index;
    *os << ")";
}

// Owns a demuxer and the events it has reported. The callbacks hold this pointer, so a Recorder
// must stay where it was built: a copied or moved one would still write to the old object's list.
struct Recorder {
    vn::TsDemuxer demuxer;
    std::vector<Event> events;

    Recorder() {
        demuxer.onVideo = [this](const Bytes& b, std::int64_t t) { events.push_back({'v', b, t}); };
        demuxer.onAudio = [this](const vn::AudioPacket& p) {
            events.push_back({'a', p.data, p.pts, p.sampleRate, p.channels, p.frequencyIndex});
        };
        demuxer.onDiscontinuity = [this] { events.push_back({'d', {}}); };
    }
    void push(const Bytes& b) { demuxer.push(b.data(), b.size()); }
    // Returns a copy of everything recorded so far, not only what this push produced. Being a
    // copy, it also outlives a temporary Recorder.
    std::vector<Event> run(const Bytes& b) {
        push(b);
        demuxer.flush();
        return events;
    }
    std::vector<Event> of(char kind) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // One letter per event in order, for tests that care only about which callbacks came.
    std::string kinds() const {
        std::string s;
        for (const Event& e : events) s += e.kind;
        return s;
    }
};

// The default of -1 is the time the demuxer reports for a video unit whose PES header carries
// none.
Event video(const Bytes& payload, std::int64_t time = -1) { return {'v', payload, time}; }
// The defaults describe 48 kHz stereo, whose ADTS sampling frequency index is 3.
Event audio(const Bytes& data, std::int64_t time, int rate = 48000, int channels = 2, int index = 3) {
    return {'a', data, time, rate, channels, index};
}
// Expected once for each table that sets or changes the video stream, and again where video data
// was lost.
const Event gap{'d', {}};

// ----- ffmpeg's streams -----

std::string dataDir() {
    const char* dir = std::getenv("VN_TEST_DATA");
    return dir ? dir : "testdata";
}

// Throws when the file cannot be opened, so a missing fixture fails the test instead of being
// compared as an empty stream.
Bytes readAll(const std::string& name) {
    std::ifstream in(dataDir() + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::int64_t> readTimes(const std::string& name) {
    // Both temporaries from readAll live until the end of the full expression, so the pointer is
    // still valid while the string copies from it.
    std::istringstream in(std::string(reinterpret_cast<const char*>(readAll(name).data()), readAll(name).size()));
    std::vector<std::int64_t> times;
    // One decimal 90 kHz time per line; empty lines, such as one at the end of the file, are
    // skipped.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) times.push_back(std::strtoll(line.c_str(), nullptr, 10));
    return times;
}

struct Fixture {
    const char* name;
    int rate, channels, index;
};
// The last number is the ADTS sampling frequency index: 3 stands for 48000 Hz and 6 for 24000 Hz.
const Fixture kFixtures[] = {{"stereo48k", 48000, 2, 3}, {"mono24k", 24000, 1, 6}};

TEST(TsDemuxerWithFfmpeg, VideoIsFfmpegsElementaryStreamWithItsTimes) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        Recorder r;
        r.run(readAll(std::string(f.name) + ".ts"));
        // The first table announces the stream once, before any picture.
        ASSERT_FALSE(r.events.empty());
        EXPECT_EQ(r.events.front().kind, 'd');
        EXPECT_EQ(r.of('d').size(), 1u);

        // Joining the units checks that no byte is lost or added between pictures, while the
        // separate list of times checks where the stream was cut.
        Bytes joined;
        std::vector<std::int64_t> times;
        for (const Event& e : r.of('v')) {
            joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
            times.push_back(e.time);
        }
        EXPECT_EQ(joined, readAll(std::string(f.name) + ".h264"));
        std::vector<std::int64_t> expected;
        // Multiplying before dividing keeps the precision, and integer division truncates: 3000
        // ticks become 333333. The demuxer must match this exactly for video.
        for (std::int64_t t : readTimes(std::string(f.name) + ".video-pts")) expected.push_back(t * 10000000 / 90000);
        EXPECT_EQ(times, expected);
    }
}

TEST(TsDemuxerWithFfmpeg, AudioIsFfmpegsAdtsFramesWithoutHeaders) {
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.name);
        Recorder r;
        r.run(readAll(std::string(f.name) + ".ts"));
        // ffmpeg's ADTS file: 7-byte headers, frame_length in bits 30..42.
        const Bytes adts = readAll(std::string(f.name) + ".aac");
        std::vector<Bytes> frames;
        // Walks from header to header. The loop needs seven bytes for a full header, and stops
        // when fewer are left.
        for (std::size_t i = 0; i + 7 <= adts.size();) {
            // The 13-bit length is put together from the low two bits of byte 3, all of byte 4 and
            // the top three bits of byte 5. It counts the header too, so the data is length - 7
            // bytes and the next frame begins at i + length.
            const std::size_t length = (std::size_t(adts[i + 3] & 3) << 11) | (adts[i + 4] << 3) | (adts[i + 5] >> 5);
            frames.emplace_back(adts.begin() + std::ptrdiff_t(i + 7), adts.begin() + std::ptrdiff_t(i + length));
            i += length;
        }
        const std::vector<std::int64_t> pts = readTimes(std::string(f.name) + ".audio-pts");
        const std::vector<Event> got = r.of('a');
        // Fatal, because the loop below indexes both lists by the positions in got.
        ASSERT_EQ(got.size(), frames.size());
        ASSERT_EQ(got.size(), pts.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].bytes, frames[i]);
            EXPECT_EQ(got[i].rate, f.rate);
            EXPECT_EQ(got[i].channels, f.channels);
            EXPECT_EQ(got[i].index, f.index);
            // The running clock drops a third of a 100-ns unit per frame at 48 kHz.
            EXPECT_NEAR(double(got[i].time), double(pts[i]) * 10000000.0 / 90000.0, 100.0);
        }
    }
}

// The reference is one push of the whole file. However the same bytes are cut up, the events must
// be equal to it, times included.
TEST(TsDemuxerWithFfmpeg, ChunkingAndJunkBetweenPacketsChangeNothing) {
    const Bytes ts = readAll("stereo48k.ts");
    const std::vector<Event> reference = Recorder().run(ts);
    // Guards against a comparison of two nearly empty lists, which would pass without proving
    // anything.
    ASSERT_GT(reference.size(), 100u);

    // Pushes input in pieces whose sizes come from next, capped at what is left. A size of 0 makes
    // an empty push and no progress, so next must not return 0 for ever.
    auto chunked = [&](const Bytes& input, std::function<std::size_t()> next) {
        Recorder r;
        for (std::size_t at = 0; at < input.size();) {
            const std::size_t n = std::min(next(), input.size() - at);
            r.demuxer.push(input.data() + at, n);
            at += n;
        }
        r.demuxer.flush();
        return r.events;
    };
    // The sizes include single bytes, one byte short of a packet, exactly one packet, seven
    // packets (1316) and the file in one piece.
    for (std::size_t size : {std::size_t(1), std::size_t(187), std::size_t(188), std::size_t(1316),
                             std::size_t(16384), std::size_t(70000), ts.size()}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(chunked(ts, [&] { return size; }), reference);
    }
    // The fixed seed gives the same cuts in each run. Sizes go from 0 to 599, so empty pushes are
    // mixed in.
    std::mt19937 rng(7);
    EXPECT_EQ(chunked(ts, [&] { return std::size_t(rng() % 600); }), reference);

    // Bytes without a sync byte before the stream and between packets are skipped one by one.
    Bytes junky(17, 0xA5);
    // Takes whole packets, so the fixture's size must be a multiple of 188; otherwise the last
    // range would run past its end.
    for (std::size_t at = 0; at < ts.size(); at += 188) {
        junky.insert(junky.end(), ts.begin() + std::ptrdiff_t(at), ts.begin() + std::ptrdiff_t(at + 188));
        // Adds 0 to 4 zero bytes after each packet, so the distance between sync bytes keeps
        // changing and the demuxer cannot rely on a fixed step of 188.
        junky.insert(junky.end(), (at / 188) % 5, 0x00);
    }
    EXPECT_EQ(chunked(junky, [&] { return std::size_t(1316); }), reference);
}

// ----- the parts ffmpeg does not make -----

TEST(Crc32Mpeg2, CheckValueAndWholeSectionGivesZero) {
    // The nine digits are the customary check input for CRC algorithms, and 0x0376E6E7 is the
    // published result for CRC-32/MPEG-2.
    const std::string check = "123456789";
    EXPECT_EQ(vn::crc32Mpeg2(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x0376E6E7u);
    // With no input the initial value comes back unchanged, as this CRC has no final inversion.
    // The null pointer must not be read.
    EXPECT_EQ(vn::crc32Mpeg2(nullptr, 0), 0xFFFFFFFFu);
    const Bytes pat = tsb::patSection(kPmt);
    // Running the CRC over a section together with its own stored CRC gives 0, so a parser can
    // check a section without picking the stored value out.
    EXPECT_EQ(vn::crc32Mpeg2(pat.data(), pat.size()), 0u);
    const Bytes bad = tsb::patSection(kPmt, false);
    EXPECT_NE(vn::crc32Mpeg2(bad.data(), bad.size()), 0u);
}

TEST(TsDemuxerPush, APacketWaitsForItsLastByte) {
    tsb::Writer w;
    w.section(0, tsb::patSection(kPmt));
    w.section(kPmt, tsb::pmtSection({{tsb::kH264, kVideo}}));
    Recorder r;
    // The first push holds the whole PAT packet and all but the last byte of the PMT packet. The
    // PMT is therefore not parsed, and no stream is announced until that byte arrives.
    r.demuxer.push(w.out.data(), 188 + 187);
    EXPECT_EQ(r.kinds(), "");
    r.demuxer.push(w.out.data() + 188 + 187, 1);
    EXPECT_EQ(r.kinds(), "d");
    // An empty push with a null pointer must change nothing.
    r.demuxer.push(nullptr, 0);
    EXPECT_EQ(r.kinds(), "d");
}

// Each case: tables that must not be taken. Good tables afterwards must still work.
TEST(TsDemuxerTables, DamagedOrForeignTablesAreIgnored) {
    using tsb::Stream;
    const std::vector<Stream> streams = {{tsb::kH264, kVideo}};
    struct Case {
        const char* name;
        std::function<void(tsb::Writer&)> tables;
    };
    const Case cases[] = {
        {"PAT with a wrong CRC", [&](tsb::Writer& w) {
             // The PMT that follows is good, but its PID was only named by a PAT that must be
             // refused, so it may not be read either.
             w.section(0, tsb::patSection(kPmt, false));
             w.section(kPmt, tsb::pmtSection(streams));
         }},
        {"PMT with a wrong CRC", [&](tsb::Writer& w) {
             w.section(0, tsb::patSection(kPmt));
             w.section(kPmt, tsb::pmtSection(streams, false));
         }},
        {"PMT not yet current", [&](tsb::Writer& w) {
             w.section(0, tsb::patSection(kPmt));
             w.section(kPmt, tsb::pmtSection(streams, true, false));
         }},
        {"PMT on a PID no PAT named", [&](tsb::Writer& w) { w.section(kPmt, tsb::pmtSection(streams)); }},
        {"PAT naming a reserved PID", [&](tsb::Writer& w) {
             // PID 31 is 0x1F, just below the first PID that may carry a program's table here.
             w.section(0, tsb::patSection(31));
             w.section(31, tsb::pmtSection(streams));
         }},
        {"PAT with only the network entry", [&](tsb::Writer& w) {
             // Program number 0 in a PAT points to the network information, not to a PMT, so this
             // entry must not make kPmt a table PID.
             w.section(0, tsb::patSection(kPmt, true, 0));
             w.section(kPmt, tsb::pmtSection(streams));
         }},
        {"section_length below 9", [&](tsb::Writer& w) {
             Bytes pat = tsb::patSection(kPmt);
             // Byte 2 is the low part of section_length, which counts what follows it. Five more
             // header bytes and four CRC bytes already make 9, so 8 cannot hold a section.
             pat[2] = 8;
             w.section(0, pat);
             w.section(kPmt, tsb::pmtSection(streams));
         }},
        {"video with an unknown stream type", [&](tsb::Writer& w) {
             w.section(0, tsb::patSection(kPmt));
             w.section(kPmt, tsb::pmtSection({{0x02, kVideo}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsb::Writer w;
        c.tables(w);
        w.unit(kVideo, tsb::pes(0xE0, {1, 2, 3}));
        // The start of this second unit would deliver the first one if the bad tables had been
        // taken, so silence proves that they were not, even without a flush.
        w.unit(kVideo, tsb::pes(0xE0, {4}));
        Recorder r;
        r.push(w.fresh());
        EXPECT_EQ(r.kinds(), "");
        // The same demuxer now gets good tables, which shows that the refused ones left no state
        // behind that blocks them.
        w.section(0, tsb::patSection(kPmt));
        w.section(kPmt, tsb::pmtSection(streams));
        w.unit(kVideo, tsb::pes(0xE0, {5, 6}));
        r.push(w.fresh());
        r.demuxer.flush();
        // The single gap comes from the good PMT. Units {1, 2, 3} and {4} came before it and must
        // not turn up late.
        EXPECT_EQ(r.events, (std::vector<Event>{gap, video({5, 6})}));
    }
}

TEST(TsDemuxerTables, SectionsAcrossPacketsAndAfterAPointerField) {
    // A PMT of some 400 bytes spans three packets; the packet that ends it starts the
    // next PMT after its pointer field, which moves the video to PID 0x200.
    const Bytes first = tsb::pmtSection({{tsb::kH264, kVideo}}, true, true, 380);
    const Bytes second = tsb::pmtSection({{tsb::kH264, 0x200}});
    // A pointer field of 0: the section begins right after it.
    Bytes payload = {0x00};
    payload.insert(payload.end(), first.begin(), first.end());
    // A packet has 184 payload bytes after its 4-byte header. The tail is what is left of the
    // first section after its full packets, and it shares a packet with the second one.
    const std::size_t tail = payload.size() % 184;
    // Without a tail the pointer field would be 0 and the test would not cover a section that ends
    // in front of another.
    ASSERT_GT(tail, 0u);
    tsb::Writer w;
    w.section(0, tsb::patSection(kPmt));
    const std::size_t whole = payload.size() - tail;
    for (std::size_t at = 0; at < whole; at += 184) w.packet(kPmt, at == 0, payload.data() + at, 184);
    // The pointer field counts the bytes up to the next section start, here exactly the end of the
    // first section.
    Bytes last = {std::uint8_t(tail)};
    last.insert(last.end(), payload.end() - std::ptrdiff_t(tail), payload.end());
    last.insert(last.end(), second.begin(), second.end());
    ASSERT_LE(last.size(), 184u);
    w.packet(kPmt, true, last.data(), last.size());
    w.unit(kVideo, tsb::pes(0xE0, {1}));
    w.unit(0x200, tsb::pes(0xE0, {2}));
    Recorder r;
    // Each of the two tables gives a gap. Unit {1} is on kVideo, which the second table has given
    // up, so only {2} on PID 0x200 is video.
    EXPECT_EQ(r.run(w.out), (std::vector<Event>{gap, gap, video({2})}));
}

TEST(TsDemuxerTables, StreamChanges) {
    tsb::Writer w;
    w.section(0, tsb::patSection(kPmt));
    // Several H.264 entries: the last one is the video.
    w.section(kPmt, tsb::pmtSection({{tsb::kH264, 0x300}, {tsb::kAdts, kAudio}, {tsb::kH264, kVideo}}));
    // PID 0x300 lost to the later H.264 entry, so {9} must not appear.
    w.unit(0x300, tsb::pes(0xE0, {9}));
    w.unit(kVideo, tsb::pes(0xE0, {1}));
    // The same table again, while {1} is still being collected, changes nothing.
    w.section(kPmt, tsb::pmtSection({{tsb::kH264, 0x300}, {tsb::kAdts, kAudio}, {tsb::kH264, kVideo}}));
    w.unit(kVideo, tsb::pes(0xE0, {2}));
    // A new video PID drops {2}, still being collected on the old one.
    w.section(kPmt, tsb::pmtSection({{tsb::kH264, 0x301}, {tsb::kAdts, kAudio}}));
    w.unit(kVideo, tsb::pes(0xE0, {3}));
    w.unit(0x301, tsb::pes(0xE0, {4}));
    // A video entry may not take the audio PID.
    w.section(kPmt, tsb::pmtSection({{tsb::kH264, kAudio}}));
    w.unit(0x301, tsb::pes(0xE0, {5}));
    Recorder r;
    // The start of {2} delivers {1}. The move to 0x301 gives the second gap, and {3} on the old
    // PID is ignored. The last table is not taken as a change: {5} still arrives on 0x301, and no
    // third gap appears.
    EXPECT_EQ(r.run(w.out), (std::vector<Event>{gap, video({1}), gap, video({4}), video({5})}));
}

TEST(TsDemuxerTables, PmtMovedOntoTheVideoPidIsParsedSafely) {
    // A PAT that names the current video PID as PMT PID, then a PMT there that moves the
    // video: the reset of the old video PID drops the very section buffer being parsed.
    tsb::Writer w;
    w.tables();
    w.unit(kVideo, tsb::pes(0xE0, {1}));
    w.section(0, tsb::patSection(kVideo));
    // Two sections in one packet, each naming another video PID. Only the first may count, since
    // it ends the parsing of this buffer.
    Bytes twoSections = tsb::pmtSection({{tsb::kH264, 0x200}});
    const Bytes more = tsb::pmtSection({{tsb::kH264, 0x201}});
    twoSections.insert(twoSections.end(), more.begin(), more.end());
    w.section(kVideo, twoSections);
    w.unit(0x200, tsb::pes(0xE0, {2}));
    w.unit(0x201, tsb::pes(0xE0, {3}));
    Recorder r;
    const std::vector<Event> got = r.run(w.out);
    // The unit on the old PID is lost with it; the first moved PMT is taken.
    EXPECT_EQ(got, (std::vector<Event>{gap, gap, video({2})}));
}

TEST(TsDemuxerContinuity, RepeatsGapsAndDamagedPackets) {
    const Bytes big = tsb::filled(400, 1);  // three packets
    // The header with a time takes 14 bytes, so 414 bytes are cut into 184, 184 and 46. A time of
    // 900 ticks is 100000 units of 100 ns.
    const Bytes pes1 = tsb::pes(0xE0, big, 900);
    const Bytes pes2 = tsb::pes(0xE0, {7, 7}, 1800);
    struct Case {
        const char* name;
        std::function<void(tsb::Writer&)> video;
        std::vector<Event> expected;  // after the first table's gap
    };
    // Sends slice i of pes1 in a packet of its own; only slice 0 is marked as the start of a unit.
    // The options let a case override the counter or set a damage flag.
    auto part = [&](tsb::Writer& w, std::size_t i, tsb::PacketOptions o = {}) {
        const std::size_t n = std::min<std::size_t>(184, pes1.size() - i * 184);
        w.packet(kVideo, i == 0, pes1.data() + i * 184, n, o);
    };
    // In each damaged case the collected unit must go as a whole, never be delivered with a hole
    // in it. A repeated packet is no damage: it has the counter of the one before it and is
    // skipped.
    const Case cases[] = {
        {"clean", [&](tsb::Writer& w) { part(w, 0), part(w, 1), part(w, 2); }, {video(big, 100000)}},
        {"repeated packet dropped whole",
         [&](tsb::Writer& w) {
             part(w, 0), part(w, 1);
             part(w, 1, {.counter = 1});
             part(w, 2);
         },
         {video(big, 100000)}},
        {"lost packet in the middle",
         [&](tsb::Writer& w) {
             part(w, 0);
             part(w, 2, {.counter = 2});
         },
         {gap}},
        // A dropped packet stores no counter, so the next one is a gap as well.
        {"transport error", [&](tsb::Writer& w) { part(w, 0), part(w, 1, {.transportError = true}), part(w, 2); },
         {gap, gap}},
        {"scrambled", [&](tsb::Writer& w) { part(w, 0), part(w, 1, {.scrambling = 2}), part(w, 2); }, {gap, gap}},
        {"discontinuity indicator",
         [&](tsb::Writer& w) { part(w, 0), part(w, 1), part(w, 2, {.counter = 9, .discontinuity = true}); }, {gap}},
        {"gap on a packet that starts a unit",
         [&](tsb::Writer& w) {
             part(w, 0), part(w, 1);
             // The gap drops the unit collected so far, but this packet begins a new one that is
             // complete in itself, so {8} must survive.
             w.unit(kVideo, tsb::pes(0xE0, {8}), {.counter = 12});
         },
         {gap, video({8})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsb::Writer w;
        w.section(0, tsb::patSection(kPmt));
        w.section(kPmt, tsb::pmtSection({{tsb::kH264, kVideo}}));
        c.video(w);
        // A whole unit after the damage shows that the demuxer picks up again at the next unit
        // start.
        w.unit(kVideo, pes2);
        Recorder r;
        std::vector<Event> expected = {gap};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.push_back(video({7, 7}, 200000));
        EXPECT_EQ(r.run(w.out), expected);
    }
}

TEST(TsDemuxerPes, DeliveryAndLimits) {
    Recorder r;
    tsb::Writer w;
    w.tables();
    w.unit(kVideo, tsb::pes(0xE0, {1, 2}));  // no time: -1
    w.unit(kVideo, tsb::pes(0xE0, {3}, 90000));
    r.push(w.fresh());
    // An unbounded unit ends only at the next start or at flush.
    EXPECT_EQ(r.events, (std::vector<Event>{gap, video({1, 2})}));
    r.demuxer.flush();
    EXPECT_EQ(r.events.back(), video({3}, 10000000));
    r.demuxer.flush();
    // Three events are the gap and two units: the second flush finds nothing left to deliver.
    EXPECT_EQ(r.events.size(), 3u);

    // A bounded audio PES is delivered once complete; bytes beyond its length are not audio.
    const Bytes frame = tsb::adts(tsb::filled(20, 3));
    Bytes bounded = tsb::pes(0xC0, frame, 0, true);
    // These four extra bytes start like an ADTS header, so a demuxer that read past the PES length
    // would take them for the next frame.
    bounded.insert(bounded.end(), {0xFF, 0xF1, 0x4C, 0x80});
    w.unit(kAudio, bounded);
    // No flush here: the stated length alone ends the unit.
    r.push(w.fresh());
    EXPECT_EQ(r.events.back(), audio(tsb::filled(20, 3), 0));

    // Damaged PES headers are dropped.
    Bytes noStart = tsb::pes(0xE0, {4});
    // Byte 2 is the end of the start code 00 00 01, so this is no PES at all.
    noStart[2] = 2;
    Bytes badMarker = tsb::pes(0xE0, {5});
    // The top two bits of byte 6 must be binary 10; 0x40 has 01.
    badMarker[6] = 0x40;
    Bytes longHeader = tsb::pes(0xE0, {6});
    // Without a time the header is 9 bytes and {6} is the tenth. One byte of header data uses it
    // up.
    longHeader[8] = 1;  // header data reaches the end: no payload
    for (const Bytes& b : {noStart, badMarker, longHeader}) w.unit(kVideo, b);
    const std::size_t before = r.events.size();
    r.push(w.fresh());
    r.demuxer.flush();
    // The count stays the same, so a damaged header is not reported as a discontinuity either.
    EXPECT_EQ(r.events.size(), before);
}

// Sixteen lost packets leave the 4-bit counter in step: a PES that names its length and
// ends short is dropped whole (video reports the loss) rather than glued to what follows.
TEST(TsDemuxerPes, UnitsShortOfTheirLengthAreDropped) {
    const Bytes first = tsb::filled(3200, 1), second = tsb::filled(40, 2), third = tsb::filled(30, 3);
    struct Case {
        const char* name;
        int pid;
        std::uint8_t streamId;
        std::vector<Event> expected;
    };
    const Case cases[] = {
        {"audio", kAudio, 0xC0, {gap, audio(second, 10000000), audio(third, 10213333)}},
        {"video", kVideo, 0xE0, {gap, gap, video(tsb::adts(second), 10000000), video(tsb::adts(third))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsb::Writer w;
        w.tables();
        w.unit(c.pid, tsb::pes(c.streamId, tsb::adts(first), 0, true));  // 18 packets
        Bytes stream = w.fresh();
        // Keeps the first and the last of the 18 packets. Their counters are 0 and 17 modulo 16,
        // which is 1, so no gap shows and only the PES length tells that bytes are missing.
        stream.erase(stream.end() - 17 * 188, stream.end() - 188);  // 16 lost, the counter wraps
        w.unit(c.pid, tsb::pes(c.streamId, tsb::adts(second), 90000, true));
        w.unit(c.pid, tsb::pes(c.streamId, tsb::adts(third), -1, true));
        // The second and third units take one packet each, so the last two packets of the writer
        // are exactly these.
        stream.insert(stream.end(), w.out.end() - std::ptrdiff_t(2 * 188), w.out.end());
        Recorder r;
        // For audio the loss is silent, and the third unit continues the clock at 10000000 +
        // 213333. For video a second gap is reported, and a unit without a time gets -1.
        EXPECT_EQ(r.run(stream), c.expected);
    }
}

TEST(TsDemuxerPes, UnitsBeyondTheirLimitAreDropped) {
    struct Case {
        const char* name;
        int pid;
        std::uint8_t streamId;
        std::size_t pesSize;  // PES bytes from the start code on
        bool kept;
    };
    const Case cases[] = {
        {"video at the limit", kVideo, 0xE0, 8388608, true},
        {"video one byte over", kVideo, 0xE0, 8388609, false},
        {"audio one byte over", kAudio, 0xC0, 65543, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 14 bytes are the PES header with its time, so the whole PES has exactly pesSize
        // bytes. The limit counts the header as well as the payload.
        const Bytes payload = tsb::filled(c.pesSize - 14, 0);
        tsb::Writer w;
        w.tables();
        w.unit(c.pid, tsb::pes(c.streamId, payload, 0));
        // This start ends the large video unit. After the large audio unit it shows that video
        // goes on undisturbed.
        w.unit(kVideo, tsb::pes(0xE0, {1}));
        Recorder r;
        r.run(w.out);
        std::vector<Event> expected = {gap};
        const bool isVideo = c.pid == kVideo;
        if (c.kept) expected.push_back(video(payload, 0));
        else if (isVideo) expected.push_back(gap);
        expected.push_back(video({1}));
        EXPECT_EQ(r.events, expected);
    }
}

// The 33-bit time is unwrapped by taking the shorter way from the previous one, then converted as
// ticks * 1000 / 9. After 3000, a raw time of wrap - 3000 is read as -3000 and gives -333333,
// which shows truncation toward zero below zero too.
TEST(TsDemuxerTime, PresentationTimesUnwrapAndConvert) {
    constexpr std::int64_t wrap = std::int64_t(1) << 33;
    struct Case {
        const char* name;
        std::vector<std::int64_t> raw;       // 90 kHz, 33 bits
        std::vector<std::int64_t> expected;  // 100 ns
    };
    std::vector<Case> cases = {
        {"plain, truncated toward zero", {0, 1, 90000, 2}, {0, 111, 10000000, 222}},
        {"across the wrap", {wrap - 3000, 0, 3000}, {(wrap - 3000) * 1000 / 9, wrap * 1000 / 9, (wrap + 3000) * 1000 / 9}},
        {"back across the wrap (B-frames)", {3000, wrap - 3000, 6000}, {333333, -333333, 666666}},
    };
    // Steps of 3e9 ticks (under half the range) go twice around the 33 bits.
    Case around{"twice around", {}, {}};
    // Nine times, up to 24000000000 ticks. The fourth, 9000000000, is stored as 410065408 and must
    // still come out as 1000000000000. A step over half the range would be read as a step back.
    for (std::int64_t t = 0; t < 3 * wrap; t += 3000000000) {
        around.raw.push_back(t % wrap);
        around.expected.push_back(t * 1000 / 9);
    }
    cases.push_back(around);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsb::Writer w;
        w.tables();
        std::vector<Event> expected = {gap};
        for (std::size_t i = 0; i < c.raw.size(); ++i) {
            // The payload is the index, so a lost or reordered unit shows up as well as a wrong
            // time.
            w.unit(kVideo, tsb::pes(0xE0, {std::uint8_t(i)}, c.raw[i]));
            expected.push_back(video({std::uint8_t(i)}, c.expected[i]));
        }
        Recorder r;
        EXPECT_EQ(r.run(w.out), expected);
    }
}

// A frame is 1024 samples, so the clock moves on by 213333 at 48 kHz, 106666 at 96 kHz, 426666 at
// 24 kHz and 1393197 at 7350 Hz, each truncated. Starting at 1000000, the next 48 kHz frame is at
// 1213333.
TEST(TsDemuxerAudio, AdtsFraming) {
    const Bytes x = tsb::filled(30, 1), y = tsb::filled(40, 2), z = tsb::filled(5, 3);
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Bytes fxy = join({tsb::adts(x), tsb::adts(y)});
    // This frame is 12 bytes long and is cut after 9, so its header and two data bytes are in one
    // PES and the rest in the next.
    const Bytes split = tsb::adts(z);
    struct Case {
        const char* name;
        std::vector<std::pair<Bytes, std::int64_t>> pes;  // ADTS bytes and raw PTS
        std::vector<Event> expected;
    };
    // Refused headers must not move the clock: the good frame after four of them still has time 0.
    const Case cases[] = {
        {"frames follow the running clock", {{fxy, 9000}}, {audio(x, 1000000), audio(y, 1213333)}},
        {"a PES without a time continues the clock", {{tsb::adts(x), 9000}, {tsb::adts(y), -1}},
         {audio(x, 1000000), audio(y, 1213333)}},
        {"frame across two PES takes the second time",
         {{join({tsb::adts(x), Bytes(split.begin(), split.begin() + 9)}), 9000},
          {join({Bytes(split.begin() + 9, split.end()), tsb::adts(y)}), 90000}},
         {audio(x, 1000000), audio(z, 10000000), audio(y, 10213333)}},
        {"CRC after the header is not data", {{join({tsb::adts(x, 3, 2, true), tsb::adts(y, 3, 2, true)}), 0}},
         {audio(x, 0), audio(y, 213333)}},
        {"junk before a frame is skipped byte by byte", {{join({Bytes{0xFF, 0xF1, 0x00, 0x12, 0xFF}, tsb::adts(x)}), 0}},
         {audio(x, 0)}},
        {"sample rates by index",
         {{join({tsb::adts(x, 0, 1), tsb::adts(x, 6, 1), tsb::adts(x, 12, 2), tsb::adts(x, 3, 1)}), 0}},
         {audio(x, 0, 96000, 1, 0), audio(x, 106666, 24000, 1, 6), audio(x, 533332, 7350, 2, 12),
          audio(x, 533332 + 1393197, 48000, 1, 3)}},
        {"refused headers",
         {{join({tsb::adts(z, 13), tsb::adts(z, 3, 3), tsb::adts(z, 3, 0), tsb::adts(z, 3, 2, false, 2), tsb::adts(x)}),
           0}},
         {audio(x, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsb::Writer w;
        w.section(0, tsb::patSection(kPmt));
        w.section(kPmt, tsb::pmtSection({{tsb::kAdts, kAudio}}));
        for (const auto& [bytes, pts] : c.pes) w.unit(kAudio, tsb::pes(0xC0, bytes, pts, true));
        Recorder r;
        r.run(w.out);
        // Looks at audio alone, so these cases say nothing about discontinuity events.
        EXPECT_EQ(r.of('a'), c.expected);
    }
}

// The first frame passes while no callback is set, and still has to move the clock on, or the
// second frame, which has no time of its own, would be given the wrong one.
TEST(TsDemuxerAudio, ClockRunsWithoutACallback) {
    tsb::Writer w;
    w.tables();
    w.unit(kAudio, tsb::pes(0xC0, tsb::adts(tsb::filled(8, 0)), 0, true));
    w.unit(kAudio, tsb::pes(0xC0, tsb::adts(tsb::filled(9, 0)), -1, true));
    Recorder r;
    auto onAudio = std::move(r.demuxer.onAudio);
    r.demuxer.onAudio = nullptr;
    r.demuxer.onVideo = nullptr;
    r.demuxer.onDiscontinuity = nullptr;
    // Three packets: the two tables and the first audio unit. The tables are announced while
    // onDiscontinuity is null, so no gap is recorded below.
    r.demuxer.push(w.out.data(), 188 * 3);
    r.demuxer.onAudio = onAudio;
    r.demuxer.push(w.out.data() + 188 * 3, w.out.size() - 188 * 3);
    EXPECT_EQ(r.events, (std::vector<Event>{audio(tsb::filled(9, 0), 213333)}));
}

// An exception from a callback passes out through push. The demuxer must have its own state in
// order before it calls out, so that later pushes carry on from there.
TEST(TsDemuxerCallbacks, AThrowingCallbackLeavesAWorkingDemuxer) {
    const Bytes x = tsb::filled(10, 1), y = tsb::filled(11, 2), z = tsb::filled(12, 3);
    Bytes xy = tsb::adts(x);
    const Bytes fy = tsb::adts(y);
    // Both frames are in one PES, so y is still waiting in the demuxer when the callback throws on
    // x.
    xy.insert(xy.end(), fy.begin(), fy.end());

    tsb::Writer w;
    w.tables();
    w.unit(kVideo, tsb::pes(0xE0, {1}));
    w.unit(kVideo, tsb::pes(0xE0, {2}));  // its start delivers {1}
    const std::size_t videoEnd = w.out.size();
    w.unit(kAudio, tsb::pes(0xC0, xy, 0, true));
    const std::size_t audioEnd = w.out.size();
    w.unit(kAudio, tsb::pes(0xC0, tsb::adts(z), -1, true));
    w.unit(kVideo, tsb::pes(0xE0, {3}));

    Recorder r;
    // Kept so that the replacement can pass on the units it does not refuse.
    auto record = r.demuxer.onVideo;
    r.demuxer.onVideo = [&](const Bytes& b, std::int64_t t) {
        if (b == Bytes{1}) throw std::runtime_error("decoder failed");
        record(b, t);
    };
    auto recordAudio = r.demuxer.onAudio;
    r.demuxer.onAudio = [&](const vn::AudioPacket& p) {
        if (p.data == x) throw std::runtime_error("writer failed");
        recordAudio(p);
    };
    EXPECT_THROW(r.demuxer.push(w.out.data(), videoEnd), std::runtime_error);
    // The throw on x must leave the clock already moved on and x already removed; y then comes out
    // during the next push, at 213333.
    EXPECT_THROW(r.demuxer.push(w.out.data() + videoEnd, audioEnd - videoEnd), std::runtime_error);
    r.demuxer.push(w.out.data() + audioEnd, w.out.size() - audioEnd);
    r.demuxer.flush();
    // The unit being delivered is lost, nothing is delivered twice, and no loss of video is
    // reported for what the callback threw away.
    EXPECT_EQ(r.events, (std::vector<Event>{gap, audio(y, 213333), audio(z, 426666), video({3})}));
}

} // namespace
