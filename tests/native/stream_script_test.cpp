/*
 * Checks the bash script that vn::buildStreamScript makes from a template, settings and an
 * address. A table pairs settings with the complete text they must give, and bash then parses that
 * text. A further test runs a script through bash, with ffmpeg replaced by a shell function, to
 * see the arguments after quoting. The rest covers the global locale, refused settings, a template
 * without placeholders and the vn::replaceAll helper. Scripts for bash pass through short-lived
 * files in /tmp.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <stdexcept>
#include <vector>

#include "session/stream_script.h"

namespace {

// Every placeholder, one of them twice; ffmpeg is a stand-in that prints its arguments.
const std::string streamTemplate = R"(#!/usr/bin/env bash
ffmpeg() { printf '<%s>\n' "$@"; }
recording_only=__RECORDING_ONLY__
echo VN_STARTED __STATUS_REDIRECT__
ffmpeg -framerate __VIDEO_FPS__ -i :0 __AUDIO_INPUTS__ __AUDIO_OUTPUTS__ __VIDEO_OUTPUTS__ -f mpegts __STREAM_TARGET__
# key frame every __VIDEO_FPS__ frames
)";

// Takes just the parts that differ between rows; fps goes in twice because the template names it
// twice. ffmpegArguments begins where __AUDIO_INPUTS__ stands, so its spaces count: without audio
// that placeholder becomes empty, and the defaults row therefore starts with the space that
// followed it.
std::string expected(const std::string& rtmp, const std::string& recordingOnly, const std::string& redirect,
                     const std::string& fps, const std::string& ffmpegArguments) {
    // Repeats the fixed text of streamTemplate, so the two have to change together. The assignment
    // comes before the template's own first line.
    return "VN_RTMP_TARGET=" + rtmp + "\n#!/usr/bin/env bash\nffmpeg() { printf '<%s>\\n' \"$@\"; }\nrecording_only=" +
           recordingOnly + "\necho VN_STARTED " + redirect + "\nffmpeg -framerate " + fps + " -i :0 " +
           ffmpegArguments + "\n# key frame every " + fps + " frames\n";
}

struct Case {
    const char* name;
    vn::Settings settings;
    // Shows up only in the UDP target. The USB rows write to pipe:1, so one can leave it empty and
    // another can pass an address that appears nowhere in its script.
    std::string address;
    std::string script;
};

// Starts from the defaults, so a row lists just what it changes; a changed default in vn::Settings
// alters the expected scripts.
vn::Settings with(auto change) {
    vn::Settings s;
    change(s);
    return s;
}

// The table is built on the first call and lives until the program ends, so references to its rows
// stay valid. NumbersIgnoreTheGlobalLocale picks a row by index, so new rows belong at the end.
const std::vector<Case>& cases() {
    // Numbers that follow from the settings: the key frame interval equals fps without RTMP and is
    // twice fps with it, so 20 gives 20 or 40. The RTMP buffer is twice the bitrate, so 4000k
    // gives 8000k. ffmpeg counts inputs from 0 and the screen comes first, so the first sound
    // source is [1:a] and the second [2:a].
    static const std::vector<Case> all = {
        {"defaults without audio", {}, "192.168.1.50",
         expected("''", "0", "", "20",
                  " -map 0:v -an -c:v libx264 -preset ultrafast -crf 23 -pix_fmt yuv420p -r 20 -g 20 -keyint_min 20 "
                  "-sc_threshold 0 -f mpegts 'udp://192.168.1.50:8090?pkt_size=1316'")},
        {"game and microphone mixed, resampled to 24 kHz mono",
         with([](vn::Settings& s) {
             s.audio = true;
             s.port = 9000;
         }),
         "10.0.0.2",
         expected("''", "0", "", "20",
                  "-f pulse -thread_queue_size 1024 -sample_rate 24000 -channels 1 -i "
                  "'alsa_loopback_device.stereo.alsa_output.platform-sound.HiFi__Speaker__sink.monitor' "
                  "-f pulse -thread_queue_size 1024 -sample_rate 24000 -channels 1 -i "
                  "'alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source'  "
                  "-filter_complex '[1:a]volume=0.350000[game];[2:a]volume=0.650000[mic];[game][mic]amix=inputs=2:"
                  "duration=longest:dropout_transition=0:normalize=0[a]' -map 0:v -map '[a]' -c:a aac -aac_coder fast "
                  "-b:a 64k -ar 24000 -ac 1 "
                  "-c:v libx264 -preset ultrafast -crf 23 -pix_fmt yuv420p -r 20 -g 20 -keyint_min 20 -sc_threshold 0 "
                  "-f mpegts 'udp://10.0.0.2:9000?pkt_size=1316'")},
        {"microphone only at the best quality, 720 lines, USB, recording only",
         with([](vn::Settings& s) {
             s.audio = true;
             // With one source left there is nothing to mix: the microphone moves up to [1:a], and
             // anull passes it through in place of volume and amix.
             s.game = false;
             s.audioQuality = 2;
             s.height = 720;
             // The transport stream takes standard output, so the status line is sent to standard
             // error by >&2; otherwise its text would land in the stream.
             s.usb = true;
             s.recordingOnly = true;
         }),
         "",
         expected("''", "1", ">&2", "20",
                  "-f pulse -thread_queue_size 1024 -i 'alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source'"
                  "  -filter_complex '[1:a]anull[a]' -map 0:v -map '[a]' -c:a aac -b:a 192k -ar 48000 -ac 2 "
                  "-vf 'scale=-2:min(ih\\,720)' -c:v libx264 -preset ultrafast -crf 23 -pix_fmt yuv420p -r 20 -g 20 "
                  "-keyint_min 20 -sc_threshold 0 -f mpegts 'pipe:1'")},
        {"all game, 30 fps, 480 lines, medium quality over USB",
         with([](vn::Settings& s) {
             s.audio = true;
             // Mix is the microphone's share: 0 gives the game 1.000000 and the microphone
             // 0.000000, while the default gives 0.350000 and 0.650000. The silent microphone is
             // still opened and mixed.
             s.mix = 0;
             s.audioQuality = 1;
             s.fps = 30;
             s.crf = 28;
             s.preset = "veryfast";
             s.height = 480;
             s.usb = true;
         }),
         "192.168.1.50",
         expected("''", "0", ">&2", "30",
                  "-f pulse -thread_queue_size 1024 -i "
                  "'alsa_loopback_device.stereo.alsa_output.platform-sound.HiFi__Speaker__sink.monitor' "
                  "-f pulse -thread_queue_size 1024 -i "
                  "'alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source'  "
                  "-filter_complex '[1:a]volume=1.000000[game];[2:a]volume=0.000000[mic];[game][mic]amix=inputs=2:"
                  "duration=longest:dropout_transition=0:normalize=0[a]' -map 0:v -map '[a]' -c:a aac -aac_coder fast "
                  "-b:a 128k -ar 48000 -ac 2 "
                  "-vf 'scale=-2:min(ih\\,480)' -c:v libx264 -preset veryfast -crf 28 -pix_fmt yuv420p -r 30 -g 30 "
                  "-keyint_min 30 -sc_threshold 0 -f mpegts 'pipe:1'")},
        {"RTMP with mixed audio: 48 kHz stereo, constant bitrate, key frame every two seconds",
         with([](vn::Settings& s) {
             // Audio quality stays at its default, which gives 64k, 24 kHz mono in the UDP row
             // above; an RTMP target raises it to 128k, 48 kHz stereo.
             s.audio = true;
             // Characters that bash would act on, such as &, ;, $ and backquotes, have to come out
             // unchanged inside single quotes.
             s.rtmpTarget = "rtmps://live.example.com:443/app/key?x=1&y=$HOME;z=`id`";
         }),
         "192.168.1.50",
         expected("'rtmps://live.example.com:443/app/key?x=1&y=$HOME;z=`id`'", "0", "", "20",
                  "-f pulse -thread_queue_size 1024 -i "
                  "'alsa_loopback_device.stereo.alsa_output.platform-sound.HiFi__Speaker__sink.monitor' "
                  "-f pulse -thread_queue_size 1024 -i "
                  "'alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source'  "
                  "-filter_complex '[1:a]volume=0.350000[game];[2:a]volume=0.650000[mic];[game][mic]amix=inputs=2:"
                  "duration=longest:dropout_transition=0:normalize=0[a]' -map 0:v -map '[a]' -c:a aac -aac_coder fast "
                  "-b:a 128k -ar 48000 -ac 2 "
                  "-c:v libx264 -preset ultrafast -b:v 4000k -minrate 4000k -maxrate 4000k -bufsize 8000k "
                  "-pix_fmt yuv420p -r 20 -g 40 -keyint_min 40 -sc_threshold 0 "
                  "-f mpegts 'udp://192.168.1.50:8090?pkt_size=1316'")},
        {"RTMP at the best audio quality is still 128 kbit/s",
         with([](vn::Settings& s) {
             s.audio = true;
             s.microphone = false;
             // Gives 192k in the microphone row, but RTMP holds it at 128k.
             s.audioQuality = 2;
             s.rtmpTarget = "rtmp://10.1.2.3/live/abc";
             s.rtmpBitrate = 500;
         }),
         "10.1.2.4",
         expected("'rtmp://10.1.2.3/live/abc'", "0", "", "20",
                  "-f pulse -thread_queue_size 1024 -i "
                  "'alsa_loopback_device.stereo.alsa_output.platform-sound.HiFi__Speaker__sink.monitor'  "
                  "-filter_complex '[1:a]anull[a]' -map 0:v -map '[a]' -c:a aac -b:a 128k -ar 48000 -ac 2 "
                  "-c:v libx264 -preset ultrafast -b:v 500k -minrate 500k -maxrate 500k -bufsize 1000k "
                  "-pix_fmt yuv420p -r 20 -g 40 -keyint_min 40 -sc_threshold 0 "
                  "-f mpegts 'udp://10.1.2.4:8090?pkt_size=1316'")},
        {"RTMP without a source publishes a silent stereo track",
         with([](vn::Settings& s) {
             // Audio is on with both sources off. For RTMP this yields a generated silent track as
             // input 1; without a target the same settings give -an, as
             // AudioWithoutAnySourceIsTheSameAsNoAudio shows.
             s.audio = true;
             s.game = false;
             s.microphone = false;
             s.fps = 30;
             s.rtmpTarget = "rtmp://live.example.com/app/key";
             s.rtmpBitrate = 2500;
         }),
         "192.168.1.50",
         expected("'rtmp://live.example.com/app/key'", "0", "", "30",
                  "-f lavfi -i anullsrc=r=48000:cl=stereo -map 0:v -map 1:a -c:a aac -b:a 128k -ar 48000 -ac 2 "
                  "-c:v libx264 -preset ultrafast -b:v 2500k -minrate 2500k -maxrate 2500k -bufsize 5000k "
                  "-pix_fmt yuv420p -r 30 -g 60 -keyint_min 60 -sc_threshold 0 "
                  "-f mpegts 'udp://192.168.1.50:8090?pkt_size=1316'")},
    };
    return all;
}

// Process id and serial number together keep names apart between calls and between test processes
// running at once. The caller deletes the file.
std::string temporaryScript(const std::string& text) {
    static int serial = 0;
    const std::string path = "/tmp/vn-stream-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".sh";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before bash is given the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// With -n bash reads and parses the script without running its commands, so this finds broken
// quoting but not wrong arguments.
bool bashAccepts(const std::string& script) {
    const std::string path = temporaryScript(script);
    const int status = std::system(("bash -n " + path).c_str());
    std::remove(path.c_str());
    return status == 0;
}

// Runs the script and returns its output, errors included, split into lines. Text after the last
// newline is dropped: "a\nb" gives just "a".
std::vector<std::string> linesOfRunning(const std::string& script) {
    const std::string path = temporaryScript(script);
    // Bash is named in the command, so the file needs neither execute permission nor a #! on its
    // first line.
    FILE* pipe = ::popen(("bash " + path + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    std::remove(path.c_str());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

TEST(StreamScript, GoldenScriptsThatBashAccepts) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string script = vn::buildStreamScript(c.settings, streamTemplate, c.address);
        // EXPECT keeps going, so a wrong text still gets its syntax check and later rows still
        // run.
        EXPECT_EQ(script, c.script);
        EXPECT_TRUE(bashAccepts(script));
    }
}

// What matters on the headset is the argument vector bash hands to ffmpeg.
TEST(StreamScript, BashPassesFilterAndScaleAsSingleArguments) {
    vn::Settings s;
    s.audio = true;
    s.height = 720;
    s.rtmpTarget = "rtmp://live.example.com/app/key?a=$HOME&b=`id`";
    std::string script = vn::buildStreamScript(s, streamTemplate, "192.168.1.50");
    // Appended to the same script, so it sees the variable without an export. Its output comes
    // last, which is what the check on lines.back() relies on.
    script += "printf '%s\\n' \"$VN_RTMP_TARGET\"\n";
    const std::vector<std::string> lines = linesOfRunning(script);
    // Compares whole lines. The ffmpeg function prints one <...> per argument, so an argument that
    // bash had split would match none of these.
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("<[1:a]volume=0.350000[game];[2:a]volume=0.650000[mic];[game][mic]amix=inputs=2:"
                    "duration=longest:dropout_transition=0:normalize=0[a]>"));
    EXPECT_TRUE(has("<[a]>"));
    // The C++ literal holds one backslash, which has to reach ffmpeg: it keeps the comma inside
    // min() from ending the filter.
    EXPECT_TRUE(has("<scale=-2:min(ih\\,720)>"));
    EXPECT_TRUE(has("<udp://192.168.1.50:8090?pkt_size=1316>"));
    EXPECT_TRUE(has("<alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source>"));
    EXPECT_EQ(lines.back(), s.rtmpTarget);
}

TEST(StreamScript, AudioWithoutAnySourceIsTheSameAsNoAudio) {
    vn::Settings off;
    vn::Settings noSource;
    noSource.audio = true;
    noSource.game = false;
    noSource.microphone = false;
    EXPECT_EQ(vn::buildStreamScript(noSource, streamTemplate, "192.168.1.50"),
              vn::buildStreamScript(off, streamTemplate, "192.168.1.50"));
}

// A German user's global locale must not reach the headset's ffmpeg as "0,350000" or "4.000k".
struct DecimalComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // One character of value 3, meaning groups of three digits, so 4000 would print as 4.000. The
    // digit "3" would be its character code, a far larger group.
    std::string do_grouping() const override { return "\3"; }
};

TEST(StreamScript, NumbersIgnoreTheGlobalLocale) {
    // The fifth row has both kinds of number at risk: volumes with a decimal point and bitrates of
    // four digits.
    const Case& mixedRtmp = cases()[4];
    // Returns the locale to put back later. The new locale owns the facet and deletes it.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    std::string script;
    try {
        script = vn::buildStreamScript(mixedRtmp.settings, streamTemplate, mixedRtmp.address);
    } catch (...) {
        // The global locale belongs to the whole process, so it is restored on this path too;
        // otherwise later tests would run with decimal commas.
        std::locale::global(previous);
        throw;
    }
    std::locale::global(previous);
    EXPECT_EQ(script, mixedRtmp.script);
}

TEST(StreamScript, InvalidSettingsFailWithTheValidationSentence) {
    vn::Settings s;
    s.fps = 25;
    try {
        vn::buildStreamScript(s, streamTemplate, "192.168.1.50");
        // Reached only when nothing was thrown; it records the failure and returns from the test.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid capture settings.");
    }
}

TEST(StreamScript, TemplateWithoutPlaceholdersOnlyGetsTheFirstLine) {
    vn::Settings s;
    // Nothing in this address needs quoting, yet the quotes are expected all the same.
    s.rtmpTarget = "rtmp://h/it";
    EXPECT_EQ(vn::buildStreamScript(s, "echo hi\n", "1.2.3.4"), "VN_RTMP_TARGET='rtmp://h/it'\necho hi\n");
}

// In "aaaa" the first hit at 0 becomes "a" and the search goes on at 1, where the second pair
// becomes "a", giving "aa". With an empty replacement it has to go on at the same position, or the
// second of two adjacent hits would be missed.
TEST(ReplaceAll, ReplacesEveryHitAndNeverItsOwnOutput) {
    struct {
        std::string text, find, replacement, result;
    } table[] = {
        {"a_X_b_X_", "_X_", "-", "a-b-"},
        {"aXa", "a", "aa", "aaXaa"},      // the replacement holds the text to find
        {"aaaa", "aa", "a", "aa"},        // search resumes after the inserted text
        {"__A____A__", "__A__", "", ""},
        {"nothing here", "zz", "yy", "nothing here"},
        {"", "x", "y", ""},
    };
    for (auto& row : table) {
        // replaceAll edits its argument, so a copy keeps the original text for the failure
        // message.
        std::string text = row.text;
        vn::replaceAll(text, row.find, row.replacement);
        EXPECT_EQ(text, row.result) << row.text << " / " << row.find;
    }
}

} // namespace
