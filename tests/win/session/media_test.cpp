// Decoding with the platform's H.264 decoder and recording through the sink writer (under
// Wine: the stand-in beside the test programs). The recordings are checked again with
// ffprobe and ffmpeg on the Linux side (check-recordings.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>

#include "link/helpers.h"
#include "session/media.h"
#include "session/media_support.h"
#include "support/test_support.h"

namespace {

std::vector<std::wstring> folderNames(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

bool looksLikeMp4(const std::filesystem::path& path) {
    const std::string bytes = vt::readAll(path);
    return bytes.size() > 16 && bytes.compare(4, 4, "ftyp") == 0 && bytes.find("moov") != std::string::npos;
}

// Feeds a whole clip, video and audio in stream order as the demultiplexer delivers them.
struct Feeder {
    explicit Feeder(vn::Media& media) : media(media) {
        demuxer.onVideo = [this](const std::vector<std::uint8_t>& unit, std::int64_t pts) {
            this->media.decode(unit, pts);
            if (afterUnit) afterUnit();
        };
        demuxer.onAudio = [this](const vn::AudioPacket& packet) {
            this->media.addAudio(packet);
            ++audioPackets;
        };
    }
    void run(const vt::Clip& clip) {
        const std::string bytes = vt::readAll(clip.ts);
        demuxer.push(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        demuxer.flush();
        media.endOfStream();
    }
    vn::Media& media;
    vn::TsDemuxer demuxer;
    std::function<void()> afterUnit;
    int audioPackets = 0;
};

struct DecodeCase {
    const char* clip;
    int fps;
};

class MediaDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Every access unit yields its picture within the same call (low-latency decoding), of
// the visible size (a 1080-row stream decodes into 1088 rows), in the colours ffmpeg
// decodes (BT.601 below 1280 pixels per row, BT.709 from 1280).
TEST_P(MediaDecoding, EachUnitGivesItsPictureAtOnceInTheReferenceColours) {
    const vt::Clip clip = vt::loadClip(GetParam().clip);
    const vt::Demuxed stream = vt::demuxClip(clip);
    ASSERT_EQ(stream.video.size(), std::size_t(clip.frames));
    vn::Media media(GetParam().fps);
    int pictures = 0;
    media.onFrame = [&] { ++pictures; };
    for (std::size_t i = 0; i < stream.video.size(); ++i) {
        media.decode(stream.video[i].first, stream.video[i].second);
        ASSERT_EQ(pictures, int(i + 1)) << "pictures held back after unit " << i;
        const vn::Frame f = media.snapshot();
        ASSERT_EQ(f.width, clip.width);
        ASSERT_EQ(f.height, clip.height);
    }
    media.endOfStream();
    EXPECT_EQ(pictures, clip.frames);
    EXPECT_LE(vt::worstDifference(media.snapshot(), clip), 3);
    media.onFrame = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Clips, MediaDecoding, ::testing::Values(DecodeCase{"bars", 30}, DecodeCase{"hd", 30}),
                         [](const auto& info) { return std::string(info.param.clip); });

// The widest picture taken is 8192 pixels; 8194 (decoded into 8208) is refused as it is.
TEST(MediaDecodingLimits, VisiblePicturesUpTo8192PixelsWide) {
    const vt::Clip widest = vt::loadClip("wide8192");
    vn::Media media(30);
    for (const auto& [unit, pts] : vt::demuxClip(widest).video) media.decode(unit, pts);
    media.endOfStream();
    EXPECT_LE(vt::worstDifference(media.snapshot(), widest), 3);

    const vt::Demuxed tooWide = vt::demuxClip(vt::loadClip("wide8194"));
    vn::Media refusing(30);
    EXPECT_EQ(errorOf([&] { refusing.decode(tooWide.video[0].first, tooWide.video[0].second); }),
              "Unsupported video dimensions");
    EXPECT_FALSE(refusing.hasFrame());
    // Every later drain refuses again: the next unit and the end of the stream.
    EXPECT_EQ(errorOf([&] { refusing.decode(tooWide.video[1].first, tooWide.video[1].second); }),
              "Unsupported video dimensions");
    EXPECT_EQ(errorOf([&] { refusing.endOfStream(); }), "Unsupported video dimensions");
    EXPECT_FALSE(refusing.hasFrame());
}

// Nothing reaches the decoder before the first IDR or after a discontinuity until the
// next one; the stored picture stays meanwhile, and also after the end of the stream.
TEST(MediaDecodingIdr, WaitsForAnIdrAtTheStartAndAfterADiscontinuity) {
    const vt::Clip clip = vt::loadClip("bars");  // an IDR every 15 pictures
    const vt::Demuxed stream = vt::demuxClip(clip);
    ASSERT_EQ(stream.video.size(), 90u);
    vn::Media media(20);
    int pictures = 0;
    media.onFrame = [&] { ++pictures; };
    auto feed = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) media.decode(stream.video[i].first, stream.video[i].second);
    };
    EXPECT_FALSE(media.hasFrame());
    EXPECT_TRUE(media.snapshot().pixels.empty());
    feed(1, 15);
    EXPECT_EQ(pictures, 0);
    EXPECT_FALSE(media.hasFrame());
    feed(15, 21);
    EXPECT_EQ(pictures, 6);
    media.discontinuity();
    feed(21, 30);
    EXPECT_EQ(pictures, 6);
    EXPECT_TRUE(media.hasFrame());
    feed(30, 90);
    media.endOfStream();
    EXPECT_EQ(pictures, 66);
    EXPECT_TRUE(media.hasFrame());
    EXPECT_LE(vt::worstDifference(media.snapshot(), clip), 3);
}

// The latest picture is lent, not copied: after every unit it is the newest one, the same
// as a snapshot, and a picture that a reader still holds stays as it was however many
// pictures follow (the media converts into a former picture only once nobody holds it).
TEST(MediaPictures, LentPicturesStayAsTheyWereAndTheLatestIsTheNewest) {
    const vt::Clip clip = vt::loadClip("bars");  // every picture differs from the one before
    const vt::Demuxed stream = vt::demuxClip(clip);
    vn::Media media(30);
    EXPECT_EQ(media.latest(), nullptr);
    std::vector<std::shared_ptr<const vn::Frame>> held;  // every fifth picture, kept lent
    std::vector<vn::Frame> copies;                        // and its contents when it came
    vn::Frame previous;
    for (std::size_t i = 0; i < 40; ++i) {
        media.decode(stream.video[i].first, stream.video[i].second);
        const std::shared_ptr<const vn::Frame> latest = media.latest();
        ASSERT_NE(latest, nullptr);
        vn::Frame own = media.snapshot();
        ASSERT_EQ(latest->width, own.width);
        ASSERT_EQ(latest->height, own.height);
        EXPECT_EQ(latest->time, own.time);
        EXPECT_TRUE(latest->pixels == own.pixels) << "the lent picture is not the latest after unit " << i;
        EXPECT_FALSE(latest->pixels == previous.pixels) << "unit " << i << " left the picture before it";
        if (i % 5 == 0) {
            held.push_back(latest);
            copies.push_back(own);
        }
        previous = std::move(own);
    }
    media.endOfStream();
    for (std::size_t k = 0; k < held.size(); ++k)
        EXPECT_TRUE(held[k]->pixels == copies[k].pixels) << "picture " << k * 5 << " changed while it was lent";
}

TEST(MediaRecording, RefusesUntilItCanRecordAndOnlyOneAtATime) {
    const auto folder = vt::freshFolder(L"refusals");
    const auto target = folder / L"Clip.mp4";
    const vt::Demuxed stream = vt::demuxClip(vt::loadClip("bars"));
    vn::Media media(20);
    EXPECT_EQ(errorOf([&] { media.startRecording(target, false); }), "Wait for live video before recording");
    for (int i = 0; i < 3; ++i) media.decode(stream.video[i].first, stream.video[i].second);
    EXPECT_EQ(errorOf([&] { media.startRecording(target, true); }),
              "Waiting for headset audio. Try again after audio arrives.");
    EXPECT_TRUE(folderNames(folder).empty());
    EXPECT_EQ(media.finishRecording(), std::filesystem::path());
    EXPECT_TRUE(folderNames(folder).empty());

    media.startRecording(target, false);
    EXPECT_TRUE(media.isRecording());
    EXPECT_EQ(errorOf([&] { media.startRecording(target, false); }), "A recording is already active");
    for (int i = 3; i < 6; ++i) media.decode(stream.video[i].first, stream.video[i].second);
    EXPECT_EQ(media.finishRecording(), target);
    EXPECT_FALSE(media.isRecording());
    EXPECT_EQ(media.finishRecording(), std::filesystem::path());
    EXPECT_EQ(folderNames(folder), std::vector<std::wstring>{L"Clip.mp4"});
    EXPECT_TRUE(looksLikeMp4(target));
}

struct RecordCase {
    const char* clip;
    const char* name;  // of the files left for the Linux-side check
    bool withAudio;
    bool afterAnother = false;  // a first recording on the same media came and went before
};

class MediaRecordingClips : public ::testing::TestWithParam<RecordCase> {};

// Records part of a clip over an existing file, with audio or without it while AAC keeps
// arriving, and after another recording on the same media (which must not shift its times);
// the temporary file lies beside the destination under the destination's stem, a GUID and
// ".partial.mp4" while recording.
TEST_P(MediaRecordingClips, RecordsOverTheDestinationThroughATemporaryFile) {
    const vt::Clip clip = vt::loadClip(GetParam().clip);
    const auto folder = vt::freshFolder(L"record");
    const auto target = folder / L"Clip.mp4";
    std::ofstream(target, std::ios::binary) << "an older file";
    vn::Media media(20);
    int pictures = 0;
    media.onFrame = [&] { ++pictures; };
    Feeder feeder(media);
    std::vector<std::wstring> whileRecording;
    int before = 0;  // pictures decoded before the recording started
    bool firstDone = !GetParam().afterAnother;
    const auto first = vt::freshFolder(L"record-first") / L"First.mp4";
    feeder.afterUnit = [&] {
        if (!firstDone) {
            if (pictures >= 10 && feeder.audioPackets > 0 && !media.isRecording())
                media.startRecording(first, GetParam().withAudio);
            if (pictures >= 30) firstDone = !media.finishRecording().empty();
            return;
        }
        if (pictures >= (GetParam().afterAnother ? 40 : 10) && feeder.audioPackets > 0 && !media.isRecording()) {
            media.startRecording(target, GetParam().withAudio);
            before = pictures;
            whileRecording = folderNames(folder);
        }
    };
    feeder.run(clip);
    ASSERT_EQ(whileRecording.size(), 2u);
    EXPECT_EQ(whileRecording[1], L"Clip.mp4");
    EXPECT_TRUE(std::regex_match(whileRecording[0], std::wregex(LR"(Clip\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\.partial\.mp4)")))
        << vn::toUtf8(whileRecording[0]);
    EXPECT_EQ(pictures, clip.frames);
    EXPECT_EQ(media.finishRecording(), target);
    EXPECT_EQ(folderNames(folder), std::vector<std::wstring>{L"Clip.mp4"});
    ASSERT_TRUE(looksLikeMp4(target));

    // For check-recordings.py: the file, the pictures it must hold and the last of them.
    const auto out = vt::linuxCheckFolder();
    const std::wstring name = vn::toWide(GetParam().name);
    std::filesystem::copy_file(target, out / (name + L".mp4"), std::filesystem::copy_options::overwrite_existing);
    const vn::Frame last = media.snapshot();
    std::ofstream(out / (name + L".last.bgra"), std::ios::binary)
        .write(reinterpret_cast<const char*>(last.pixels.data()), std::streamsize(last.pixels.size()));
    const vt::Demuxed stream = vt::demuxClip(clip);
    std::ofstream(out / (name + L".expect")) << "frames=" << clip.frames - before << " width=" << clip.width
                                             << " height=" << clip.height << " fps=20 rate="
                                             << (GetParam().withAudio ? stream.audio.front().sampleRate : 0)
                                             << " channels=" << stream.audio.front().channels << "\n";
    media.onFrame = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Clips, MediaRecordingClips,
                         ::testing::Values(RecordCase{"bars", "recording-48k-stereo", true},
                                           RecordCase{"mono", "recording-24k-mono", true},
                                           RecordCase{"bars", "recording-without-audio", false},
                                           RecordCase{"bars", "recording-after-another", true, true}),
                         [](const auto& info) {
                             return std::string(info.param.clip) + (info.param.withAudio ? "" : "WithoutAudio") +
                                    (info.param.afterAnother ? "AfterAnother" : "");
                         });

TEST(MediaRecording, DestroyingTheMediaFinishesItsRecording) {
    const auto folder = vt::freshFolder(L"destroy");
    const auto target = folder / L"Left.mp4";
    const vt::Demuxed stream = vt::demuxClip(vt::loadClip("bars"));
    auto media = std::make_unique<vn::Media>(20);
    for (int i = 0; i < 4; ++i) media->decode(stream.video[i].first, stream.video[i].second);
    media->startRecording(target, false);
    for (int i = 4; i < 8; ++i) media->decode(stream.video[i].first, stream.video[i].second);
    media.reset();
    EXPECT_EQ(folderNames(folder), std::vector<std::wstring>{L"Left.mp4"});
    EXPECT_TRUE(looksLikeMp4(target));
}

TEST(MediaRecording, FailuresLeaveNoRecordingOpenAndNameTheRecoveryFile) {
    const auto folder = vt::freshFolder(L"failures");
    const vt::Demuxed stream = vt::demuxClip(vt::loadClip("bars"));
    vn::Media media(20);
    for (int i = 0; i < 4; ++i) media.decode(stream.video[i].first, stream.video[i].second);

    const std::string created = errorOf([&] { media.startRecording(folder / L"missing" / L"Clip.mp4", false); });
    EXPECT_EQ(created.rfind("Create MP4 recording (0x", 0), 0u) << created;
    EXPECT_FALSE(media.isRecording());

    // A folder in the destination's place makes the final move fail.
    const auto target = folder / L"Taken.mp4";
    std::filesystem::create_directory(target);
    media.startRecording(target, false);
    for (int i = 4; i < 8; ++i) media.decode(stream.video[i].first, stream.video[i].second);
    const std::string moved = errorOf([&] { media.finishRecording(); });
    EXPECT_FALSE(media.isRecording());
    const std::string prefix = "Could not move finished recording. Recover it at ";
    ASSERT_EQ(moved.rfind(prefix, 0), 0u) << moved;
    const std::filesystem::path recovery = vn::toWide(moved.substr(prefix.size()));
    EXPECT_TRUE(recovery.is_absolute());
    EXPECT_EQ(recovery.parent_path(), folder);
    EXPECT_TRUE(looksLikeMp4(recovery));
}

} // namespace
