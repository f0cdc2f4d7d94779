"""Fills the stream-script template as the PC's builder does, for the tests."""
from dataclasses import dataclass

GAME = "alsa_loopback_device.stereo.alsa_output.platform-sound.HiFi__Speaker__sink.monitor"
MIC = "alsa_loopback_device.alsa_input.platform-sound.HiFi__Mic__source"


@dataclass
class Settings:
    preset: str = "ultrafast"
    rtmp_target: str = ""
    rtmp_bitrate: int = 4000
    port: int = 8090
    height: int = 0
    fps: int = 20
    crf: int = 23
    mix: int = 65
    audio_quality: int = 0
    usb: bool = False
    audio: bool = False
    game: bool = True
    microphone: bool = True
    recording_only: bool = False


def shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def fill(template, s, pc_address=""):
    """The complete script for settings s: first line, then the filled template."""
    inputs, outputs = "", "-map 0:v -an"
    with_audio = s.audio and (s.game or s.microphone)
    if with_audio:
        for source, on in ((GAME, s.game), (MIC, s.microphone)):
            if on:
                inputs += "-f pulse -thread_queue_size 1024 "
                if s.audio_quality == 0 and not s.rtmp_target:
                    inputs += "-sample_rate 24000 -channels 1 "
                inputs += "-i " + shell_quote(source) + " "
        if s.game and s.microphone:
            graph = ("[1:a]volume=%.6f[game];[2:a]volume=%.6f[mic];"
                     "[game][mic]amix=inputs=2:duration=longest:dropout_transition=0:normalize=0[a]"
                     % ((100 - s.mix) / 100.0, s.mix / 100.0))
        else:
            graph = "[1:a]anull[a]"
        level = s.audio_quality
        outputs = ("-filter_complex " + shell_quote(graph) + " -map 0:v -map '[a]' -c:a aac"
                   + ("" if level == 2 else " -aac_coder fast")
                   + " -b:a " + {0: "64", 1: "128"}.get(level, "192")
                   + "k -ar " + ("24000" if level == 0 else "48000")
                   + " -ac " + ("1" if level == 0 else "2"))
    video = ""
    if s.height:
        video = "-vf " + shell_quote("scale=-2:min(ih\\,%d)" % s.height) + " "
    video += ("-c:v libx264 -preset %s -crf %d -pix_fmt yuv420p -r %d -g %d -keyint_min %d -sc_threshold 0"
              % (s.preset, s.crf, s.fps, s.fps, s.fps))
    if s.rtmp_target:
        if with_audio:
            outputs = outputs.replace("-b:a 64k -ar 24000 -ac 1", "-b:a 128k -ar 48000 -ac 2")
            outputs = outputs.replace("-b:a 192k", "-b:a 128k")
        else:
            inputs = "-f lavfi -i anullsrc=r=48000:cl=stereo"
            outputs = "-map 0:v -map 1:a -c:a aac -b:a 128k -ar 48000 -ac 2"
        r = s.rtmp_bitrate
        video = video.replace("-crf %d" % s.crf, "-b:v %dk -minrate %dk -maxrate %dk -bufsize %dk" % (r, r, r, 2 * r))
        video = video.replace("-g %d -keyint_min %d" % (s.fps, s.fps), "-g %d -keyint_min %d" % (2 * s.fps, 2 * s.fps))
    if s.usb:
        target = shell_quote("pipe:1")
    else:
        target = shell_quote("udp://%s:%d?pkt_size=1316" % (pc_address, s.port))
    values = [
        ("__STATUS_REDIRECT__", ">&2" if s.usb else ""),
        ("__RECORDING_ONLY__", "1" if s.recording_only else "0"),
        ("__STREAM_TARGET__", target),
        ("__VIDEO_FPS__", str(s.fps)),
        ("__AUDIO_INPUTS__", inputs),
        ("__AUDIO_OUTPUTS__", outputs),
        ("__VIDEO_OUTPUTS__", video),
    ]
    text = template
    for key, value in values:
        text = replace_all(text, key, value)
    return "VN_RTMP_TARGET=" + shell_quote(s.rtmp_target) + "\n" + text


def replace_all(text, find, replacement):
    out, pos = [], 0
    while True:
        hit = text.find(find, pos)
        if hit < 0:
            out.append(text[pos:])
            return "".join(out)
        out.append(text[pos:hit])
        out.append(replacement)
        pos = hit + len(find)


def windows_quote(arg):
    """One argument of a Windows command line, always inside double quotes."""
    out, slashes = ['"'], 0
    for ch in arg:
        if ch == "\\":
            slashes += 1
            continue
        if ch == '"':
            out.append("\\" * (2 * slashes + 1) + '"')
        else:
            out.append("\\" * slashes + ch)
        slashes = 0
    out.append("\\" * (2 * slashes) + '"')
    return "".join(out)


def command_element(script):
    """The remote command as it stands on the ssh.exe or adb.exe command line."""
    return windows_quote("bash -c " + shell_quote(script))
