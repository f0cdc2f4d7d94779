/*
 * Builds the shell script that captures and streams on the headset by turning the settings into
 * ffmpeg argument strings and putting them into the template's placeholders. Audio and video
 * arguments are first composed for the direct stream; an RTMP target then rewrites parts of those
 * finished strings by exact text match. The wording of the fragments and of the later replacements
 * must therefore change together.
 */
#include "session/stream_script.h"

#include <locale>
#include <sstream>

#include "link/quoting.h"

namespace vn {
namespace {

const char* const gameSource = "alsa_loopback_device.stereo.alsa_output.platform-sound.HiFi__Speaker__sink.monitor";
const char* const microphoneSource = "alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source";
const char* const noAudioOutputs = "-map 0:v -an";

std::string number(int value) { return std::to_string(value); }

// Volumes always with a decimal point: ffmpeg on the headset knows no locale of this PC.
std::string filterGraph(const Settings& s) {
    // A single source is input 1 whichever it is, so it passes through unmixed and the mix setting
    // has no effect.
    if (!(s.game && s.microphone)) return "[1:a]anull[a]";
    std::ostringstream graph;
    graph.imbue(std::locale::classic());
    graph.setf(std::ios::fixed, std::ios::floatfield);
    graph.precision(6);
    // The two volumes add up to 1: a mix of 30 gives 0.700000 for the game and 0.300000 for the
    // microphone.
    graph << "[1:a]volume=" << (100 - s.mix) / 100.0 << "[game];[2:a]volume=" << s.mix / 100.0
          << "[mic];[game][mic]amix=inputs=2:duration=longest:dropout_transition=0:normalize=0[a]";
    return graph.str();
}

} // namespace

void replaceAll(std::string& text, const std::string& find, const std::string& replacement) {
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

std::string buildStreamScript(const Settings& s, const std::string& templateText, const std::string& localAddress) {
    validateSettings(s);
    std::string script = templateText;
    std::string audioInputs;
    std::string audioOutputs = noAudioOutputs;

    const bool withAudio = s.audio && (s.game || s.microphone);
    const bool rtmp = !s.rtmpTarget.empty();
    if (withAudio) {
        auto addInput = [&](const char* source) {
            audioInputs += "-f pulse -thread_queue_size 1024 ";
            // Matches the 24 kHz mono output chosen below for quality 0. RTMP raises that output
            // to 48 kHz stereo, so the capture is not reduced there.
            if (s.audioQuality == 0 && !rtmp) audioInputs += "-sample_rate 24000 -channels 1 ";
            audioInputs += "-i " + shellQuote(source) + " ";
        };
        // The order fixes the input numbers: with both sources the game is [1:a] and the
        // microphone [2:a], as filterGraph expects.
        if (s.game) addInput(gameSource);
        if (s.microphone) addInput(microphoneSource);

        const int q = s.audioQuality;
        audioOutputs = "-filter_complex " + shellQuote(filterGraph(s)) + " -map 0:v -map '[a]' -c:a aac" +
                       (q == 2 ? "" : " -aac_coder fast") + " -b:a " + (q == 0 ? "64" : q == 1 ? "128" : "192") +
                       "k -ar " + (q == 0 ? "24000" : "48000") + " -ac " + (q == 0 ? "1" : "2");
    }

    std::string videoOutputs;
    // min(ih, height) never enlarges the picture, and -2 keeps the width even. The backslash stops
    // ffmpeg from reading the comma as a filter separator.
    if (s.height != 0) videoOutputs = "-vf " + shellQuote("scale=-2:min(ih\\," + number(s.height) + ")") + " ";
    videoOutputs += "-c:v libx264 -preset " + s.preset + " -crf " + number(s.crf) + " -pix_fmt yuv420p -r " +
                    number(s.fps) + " -g " + number(s.fps) + " -keyint_min " + number(s.fps) + " -sc_threshold 0";

    if (rtmp) {
        if (withAudio) {
            // Quality 0 is raised and quality 2 lowered, so each quality ends at 128k, 48 kHz
            // stereo.
            replaceAll(audioOutputs, "-b:a 64k -ar 24000 -ac 1", "-b:a 128k -ar 48000 -ac 2");
            replaceAll(audioOutputs, "-b:a 192k", "-b:a 128k");
        } else {
            // A published stream needs an audio track even when there is nothing to hear.
            audioInputs = "-f lavfi -i anullsrc=r=48000:cl=stereo";
            audioOutputs = "-map 0:v -map 1:a -c:a aac -b:a 128k -ar 48000 -ac 2";
        }
        const std::string r = number(s.rtmpBitrate);
        // Swaps constant quality for a constant bitrate with a two-second buffer: 4500 gives 4500k
        // for the three rates and a bufsize of 9000k.
        replaceAll(videoOutputs, "-crf " + number(s.crf),
                   "-b:v " + r + "k -minrate " + r + "k -maxrate " + r + "k -bufsize " + number(2 * s.rtmpBitrate) +
                       "k");
        // Doubles the keyframe distance from one second to two; at 30 fps, -g 30 becomes -g 60.
        replaceAll(videoOutputs, "-g " + number(s.fps) + " -keyint_min " + number(s.fps),
                   "-g " + number(2 * s.fps) + " -keyint_min " + number(2 * s.fps));
    }

    const std::string target = s.usb ? shellQuote("pipe:1")
                                     : shellQuote("udp://" + localAddress + ":" + number(s.port) + "?pkt_size=1316");
    // In USB mode standard output carries the stream itself, so status lines have to go to
    // standard error.
    replaceAll(script, "__STATUS_REDIRECT__", s.usb ? ">&2" : "");
    replaceAll(script, "__RECORDING_ONLY__", s.recordingOnly ? "1" : "0");
    replaceAll(script, "__STREAM_TARGET__", target);
    replaceAll(script, "__VIDEO_FPS__", number(s.fps));
    replaceAll(script, "__AUDIO_INPUTS__", audioInputs);
    replaceAll(script, "__AUDIO_OUTPUTS__", audioOutputs);
    replaceAll(script, "__VIDEO_OUTPUTS__", videoOutputs);
    // Added after the replacements, so placeholder-like text inside the target is left as it is.
    return "VN_RTMP_TARGET=" + shellQuote(s.rtmpTarget) + "\n" + script;
}

} // namespace vn
