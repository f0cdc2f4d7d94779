"""Checks with ffprobe the live recordings that the session tests left: in each NAME.mp4
beside a NAME.fps, over the time both tracks cover, the video holds as many pictures as
that time holds at the stream's rate (within one), so the video keeps the audio's clock.
The tracks' ends may differ by the audio of two PES: ffmpeg's MPEG-TS muxer packs AAC into
PES of about 2930 bytes (0.37 s at the default 64 kbit/s), one of which it may still hold
when the stream stops and one of which the stop may cut, which the PC drops; and by one
picture and one audio frame.
    check-session-recording.py FOLDER"""
import json
import os
import subprocess
import sys

folder = sys.argv[1]
failures = []


def packets(path):
    """Per track: (time, duration) in seconds and size in bytes of each packet."""
    text = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_packets", "-of", "json", path],
                          check=True, capture_output=True, text=True).stdout
    info = json.loads(text)
    kinds = {}
    for s in info["streams"]:
        num, den = (int(x) for x in s["time_base"].split("/"))
        kinds[s["index"]] = (s["codec_type"], num / den)
    found = {}
    for p in info["packets"]:
        kind, unit = kinds[p["stream_index"]]
        found.setdefault(kind, []).append((int(p["pts"]) * unit, int(p["duration"]) * unit, int(p["size"])))
    return found


AUDIO_PES_BYTES = 2930  # ffmpeg's MPEG-TS muxer: the payload it gathers into one audio PES
names = [e[:-len(".fps")] for e in sorted(os.listdir(folder)) if e.endswith(".fps")]
if not names:
    failures.append(f"{folder}: no recordings to check")
for name in names:
    fps = int(open(os.path.join(folder, name + ".fps")).read())
    found = packets(os.path.join(folder, name + ".mp4"))
    if set(found) != {"video", "audio"}:
        failures.append(f"{name}: tracks {sorted(found)}")
        continue
    ends = {kind: max(t + d for t, d, _ in p) for kind, p in found.items()}
    start = max(min(t for t, _, _ in p) for p in found.values())
    end = min(ends.values())
    pictures = sum(1 for t, _, _ in found["video"] if start <= t < end)
    print(f"{name}: video ends at {ends['video']:.3f} s, audio at {ends['audio']:.3f} s; "
          f"{pictures} pictures in the {end - start:.3f} s both cover, at {fps} fps")
    if abs(pictures - (end - start) * fps) > 1:
        failures.append(f"{name}: {pictures} pictures in {end - start:.3f} s of audio at {fps} fps")
    audio = found["audio"]
    audio_rate = sum(n for _, _, n in audio) / sum(d for _, d, _ in audio)  # bytes per second
    frame = sorted(d for _, d, _ in audio)[len(audio) // 2]  # one AAC frame
    held = 2 * AUDIO_PES_BYTES / audio_rate + 1 / fps + frame
    if abs(ends["video"] - ends["audio"]) > held:
        failures.append(f"{name}: video lasts {ends['video']:.3f} s, audio {ends['audio']:.3f} s "
                        f"(at most {held:.3f} s apart)")
for line in failures:
    print(line)
sys.exit(1 if failures else 0)
