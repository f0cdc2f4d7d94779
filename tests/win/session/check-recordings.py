"""Checks with ffprobe, ffmpeg and ImageMagick what the media tests left behind: the
recordings (tracks, frame count, times, durations, AAC configuration, colours of the last
picture) and the media check's recording and screenshot.
    check-recordings.py OUTPUT_FOLDER FIXTURE_FOLDER"""
import json
import os
import subprocess
import sys

out_dir, data_dir = sys.argv[1], sys.argv[2]
failures = []


def fail(name, text):
    failures.append(f"{name}: {text}")


def probe(path):
    text = subprocess.run(
        ["ffprobe", "-v", "error", "-show_streams", "-show_packets", "-of", "json", path],
        check=True, capture_output=True, text=True).stdout
    info = json.loads(text)
    streams = {s["codec_type"]: s for s in info["streams"]}
    kinds = {s["index"]: s["codec_type"] for s in info["streams"]}
    packets = {"video": [], "audio": []}
    for p in info["packets"]:
        packets[kinds[p["stream_index"]]].append((int(p["pts"]), int(p["duration"])))
    return streams, packets


def last_durations(path):
    """The last stts delta of each track, in track order."""
    data = open(path, "rb").read()
    found = []

    def walk(start, end):
        i = start
        while i + 8 <= end:
            size = int.from_bytes(data[i:i + 4], "big")
            kind = data[i + 4:i + 8]
            if size == 1:
                size = int.from_bytes(data[i + 8:i + 16], "big")
            if size < 8:
                return
            if kind in (b"moov", b"trak", b"mdia", b"minf", b"stbl"):
                walk(i + 8, i + size)
            elif kind == b"stts":
                count = int.from_bytes(data[i + 12:i + 16], "big")
                last = i + 16 + (count - 1) * 8
                found.append(int.from_bytes(data[last + 4:last + 8], "big") if count else None)
            i += size

    walk(0, len(data))
    return found


def figures(path):
    return dict(pair.split("=") for pair in open(path).read().split())


def last_picture(path, width, height):
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v",
         "-vf", "scale=in_color_matrix=bt601:in_range=tv,format=bgra", "-f", "rawvideo", "-"],
        check=True, capture_output=True).stdout
    size = width * height * 4
    if len(raw) < size:
        return None
    return raw[-size:]


def compare_blocks(name, got, want, width, height):
    """Colours after a trip through 4:2:0 (the stand-in's I_PCM): 8x8 block means, and the
    mean difference. Saturated edges clamp after chroma averaging, so a block may be off by
    several levels; a flipped, shifted or channel-swapped picture is off by tens."""
    if got is None or len(got) != len(want):
        fail(name, "no picture of the expected size")
        return
    total = sum(abs(got[i] - want[i]) for i in range(len(got)) if i % 4 != 3)
    mean = total / (width * height * 3)
    worst = 0
    for by in range(0, height - 7, 8):
        for bx in range(0, width - 7, 8):
            for c in range(3):
                g = w = 0
                for y in range(by, by + 8):
                    row = (y * width + bx) * 4 + c
                    g += sum(got[row:row + 32:4])
                    w += sum(want[row:row + 32:4])
                worst = max(worst, abs(g - w) / 64)
    if mean > 2.5 or worst > 16:
        fail(name, f"colours differ: mean {mean:.2f}, worst 8x8 block {worst:.2f}")


def check_recording(name, path, width, height, fps, rate, channels, frames=None, frame_range=None):
    if not os.path.exists(path):
        fail(name, "missing")
        return
    try:
        streams, packets = probe(path)
    except subprocess.CalledProcessError as e:
        fail(name, "ffprobe cannot read it: " + e.stderr.strip()[:300])
        return
    video, audio = streams.get("video"), streams.get("audio")
    if not video or video["codec_name"] != "h264" or (video["width"], video["height"]) != (width, height):
        fail(name, f"video track {video and (video['codec_name'], video['width'], video['height'])}")
    if rate == 0:
        # Recorded without audio while AAC kept arriving: no audio track at all.
        if audio:
            fail(name, f"audio track {audio['codec_name']} in a recording started without audio")
    elif not audio or audio["codec_name"] != "aac" or audio.get("profile") != "LC" or \
            int(audio["sample_rate"]) != rate or int(audio["channels"]) != channels:
        fail(name, f"audio track {audio and (audio['codec_name'], audio.get('profile'), audio['sample_rate'], audio['channels'])}")
    v = packets["video"]
    count = len(v)
    if frames is not None and count != frames:
        fail(name, f"{count} pictures, expected {frames}")
    if frame_range is not None and not frame_range[0] <= count <= frame_range[1]:
        fail(name, f"{count} pictures, expected {frame_range[0]} to {frame_range[1]}")
    times = [t for t, _ in v]
    if not times or times[0] != 0 or any(b <= a for a, b in zip(times, times[1:])):
        fail(name, f"video times not strictly increasing from 0: {times[:5]}...")
    if v and v[-1][1] != 10_000_000 // fps:
        fail(name, f"last picture lasts {v[-1][1]}, expected {10_000_000 // fps}")
    errors = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True).stderr
    if errors.strip():
        fail(name, "ffmpeg reports errors: " + errors.strip()[:300])
    if rate == 0:
        return
    a = packets["audio"]
    frame_length = 10_240_000_000 // rate
    atimes = [t for t, _ in a]
    if not a or atimes[0] < times[0] or any(b <= t for t, b in zip(atimes, atimes[1:])):
        fail(name, f"audio times not increasing from the first picture's or later: {atimes[:5]}...")
    elif any(abs((b - t) - frame_length) > frame_length // 100 for t, b in zip(atimes, atimes[1:])):
        fail(name, f"audio frames are not {frame_length} apart")
    # ffprobe shortens the last packet of a track that starts with an empty edit: read the
    # file's own time table instead (the audio track is the second).
    durations = last_durations(path)
    if len(durations) != 2 or durations[1] != frame_length:
        fail(name, f"last audio frame lasts {durations[1:]}, expected {frame_length}")


# The recordings of MediaRecordingClips (media_test.cpp) through vn::Media, each beside its
# own expectation and last picture: an absent one fails, as do a recording without them, an
# expectation without its recording, and a recording not named here.
expected = {"recording-48k-stereo", "recording-24k-mono", "recording-without-audio", "recording-after-another"}
found = {e[:-len(suffix)] for e in os.listdir(out_dir) for suffix in (".mp4", ".expect", ".last.bgra")
         if e.endswith(suffix)} - {"check"}
for name in sorted(found - expected):
    fail(name, "a recording that this check does not name")
for name in sorted(expected):
    missing = [s for s in (".mp4", ".expect", ".last.bgra") if not os.path.exists(os.path.join(out_dir, name + s))]
    if missing:
        fail(name, "no " + ", ".join(name + s for s in missing))
        continue
    f = figures(os.path.join(out_dir, name + ".expect"))
    width, height = int(f["width"]), int(f["height"])
    path = os.path.join(out_dir, name + ".mp4")
    check_recording(name, path, width, height, int(f["fps"]), int(f["rate"]), int(f["channels"]),
                    frames=int(f["frames"]))
    want = open(os.path.join(out_dir, name + ".last.bgra"), "rb").read()
    compare_blocks(name, last_picture(path, width, height), want, width, height)

# The media check on the bars clip: its recording and its screenshot of the last picture.
bars = figures(os.path.join(data_dir, "bars.info"))
width, height, total = int(bars["width"]), int(bars["height"]), int(bars["frames"])
reference = open(os.path.join(data_dir, "bars.ref"), "rb").read()
check = os.path.join(out_dir, "check.mp4")
# It starts recording in the first block after more than 10 pictures.
check_recording("check.mp4", check, width, height, 20, 48000, 2, frame_range=(total - 20, total - 11))
compare_blocks("check.mp4", last_picture(check, width, height), reference, width, height)
shot = subprocess.run(["magick", os.path.join(out_dir, "check.mp4.png"), "-depth", "8", "BGRA:-"],
                      capture_output=True).stdout
if len(shot) != len(reference) or max(abs(shot[i] - reference[i]) for i in range(len(shot))) > 3:
    fail("check.mp4.png", "the screenshot is not the last picture")

for line in failures:
    print(line)
sys.exit(1 if failures else 0)
