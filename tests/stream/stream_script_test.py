"""Runs the filled stream script with real bash and Debian's ffmpeg, as the headset would.

Each run gets a private mount namespace in which a temporary folder stands for
/home/steamos and a passwd file knows the account steamos (uid 1000); the ffmpeg
stand-in (tests/headset/shims/ffmpeg) comes first on PATH. Network runs use the
account steamos, as over SSH; USB runs stay root, as an adb shell may be.
Needs root (unshare, mount).
"""
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from filler import Settings, command_element, fill  # noqa: E402

TEMPLATE_PATH = os.path.join(TOP, "windows", "native", "session", "stream.sh")
SHIMS = os.path.join(TOP, "tests", "headset", "shims")
VIDEOS = os.path.join("Videos", "Vantelle")
STEAMOS_UID = 1000
# The limit of a Windows command line, in UTF-16 units.
WINDOWS_LIMIT = 32767

WRAPPER = r'''
set -e
base=$1 script=$2 mode=$3
mount -t tmpfs tmpfs /home
mkdir /home/steamos
mount --bind "$base/home" /home/steamos
mount --bind "$base/passwd" /etc/passwd
mount --bind "$base/group" /etc/group
if [ "$mode" = usb ]; then exec bash -c "$script"; fi
exec setpriv --reuid=1000 --regid=1000 --clear-groups bash -c "$script"
'''


def template():
    with open(TEMPLATE_PATH, encoding="utf-8", newline="") as f:
        return f.read()


def capture_name(n):
    return "Vantelle-2025-03-14_09-26-53+0100-%08X-0123-4567-89AB-0123456789AB.mp4" % n


def probe(path):
    """The streams ffprobe finds in a file, as (codec_type, codec_name) pairs, and its duration."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries",
                          "stream=codec_type,codec_name:format=duration", "-of", "json", path],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        return set(), 0.0
    info = json.loads(out.stdout)
    streams = {(s.get("codec_type"), s.get("codec_name")) for s in info.get("streams", [])}
    duration = float(info.get("format", {}).get("duration", "0") or 0)
    return streams, duration


def audio_figures(path):
    """Sample rate and channels of a file's audio track, and the amplitude of the 440 Hz and
    660 Hz tones in it (from 0.5 s on, as a share of their sum) with the share of the
    signal's power that those two tones carry."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                          "stream=sample_rate,channels", "-of", "json", path],
                         capture_output=True, text=True, timeout=60, check=True)
    stream = json.loads(out.stdout)["streams"][0]
    rate = int(stream["sample_rate"])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a", "-ac", "1",
                          "-f", "s16le", "-"], capture_output=True, timeout=60, check=True).stdout
    samples = [v / 32768 for v in memoryview(raw).cast("h")][rate // 2:]
    power = sum(v * v for v in samples) / max(len(samples), 1)
    amplitude = {}
    for f in (440, 660):
        # Goertzel: the size of one frequency's component.
        c = 2 * math.cos(2 * math.pi * f / rate)
        s1 = s2 = 0.0
        for v in samples:
            s1, s2 = v + c * s1 - s2, s1
        amplitude[f] = 2 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0)) / max(len(samples), 1)
    total = sum(amplitude.values()) or 1
    tonal = sum(a * a / 2 for a in amplitude.values()) / power if power else 0
    return rate, stream["channels"], {f: a / total for f, a in amplitude.items()}, tonal


def ts_pes_starts(data):
    """Per stream type (0x1B H.264, 0x0F AAC): how many PES start in this transport stream."""
    pmt_pids, es, starts = set(), {}, {}
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        if p[0] != 0x47:
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        start = p[1] & 0x40
        afc = (p[3] >> 4) & 3
        off = 4 + (1 + p[4] if afc & 2 else 0)
        if not afc & 1 or off >= 188:
            continue
        body = p[off:]
        if pid == 0 and start:
            sec = body[1 + body[0]:]
            length = ((sec[1] & 0x0F) << 8) | sec[2]
            for j in range(8, 3 + length - 4, 4):
                if (sec[j] << 8) | sec[j + 1]:
                    pmt_pids.add(((sec[j + 2] & 0x1F) << 8) | sec[j + 3])
        elif pid in pmt_pids and start:
            sec = body[1 + body[0]:]
            length = ((sec[1] & 0x0F) << 8) | sec[2]
            j = 12 + (((sec[10] & 0x0F) << 8) | sec[11])
            while j + 5 <= 3 + length - 4:
                es[((sec[j + 1] & 0x1F) << 8) | sec[j + 2]] = sec[j]
                j += 5 + (((sec[j + 3] & 0x0F) << 8) | sec[j + 4])
        elif pid in es and start:
            starts[es[pid]] = starts.get(es[pid], 0) + 1
    return starts


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Headset:
    """One run of a filled stream script, with the PC's ends of its pipes and UDP port."""

    def __init__(self, settings, env=None, ping=True):
        self.settings = settings
        self.base = tempfile.mkdtemp(prefix="vn-stream-")
        os.chmod(self.base, 0o755)
        self.home = os.path.join(self.base, "home")
        os.mkdir(self.home)
        os.chown(self.home, STEAMOS_UID, STEAMOS_UID)
        for name, line in (("passwd", "steamos:x:1000:1000::/home/steamos:/bin/bash\n"),
                           ("group", "steamos:x:1000:\n")):
            with open("/etc/" + name) as src, open(os.path.join(self.base, name), "w") as dst:
                dst.write(src.read() + line)
        self.log = os.path.join(self.base, "ffmpeg.log")
        open(self.log, "w").close()
        os.chmod(self.log, 0o666)
        self.lock = threading.Condition()
        self.datagrams = []  # (arrival time, bytes)
        self.out, self.err = bytearray(), bytearray()
        self.eof_time = {}
        self.udp = None
        if not settings.usb:
            self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.udp.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            self.udp.bind(("127.0.0.1", 0))
            self.udp.settimeout(0.2)
            settings.port = self.udp.getsockname()[1]
        self.script = fill(template(), settings, "127.0.0.1")
        run_env = dict(os.environ)
        run_env.update({"PATH": SHIMS + ":" + os.environ["PATH"], "VANTELLE_FFMPEG_LOG": self.log})
        run_env.update(env or {})
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "unchanged", "bash", "-c", WRAPPER, "wrapper",
             self.base, self.script, "usb" if settings.usb else "net"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=run_env, start_new_session=True)
        self.threads = [threading.Thread(target=self._pump, args=(self.proc.stdout, self.out, "out")),
                        threading.Thread(target=self._pump, args=(self.proc.stderr, self.err, "err"))]
        self.running = True
        self.write_lock = threading.Lock()
        if self.udp:
            self.threads.append(threading.Thread(target=self._receive))
        if ping:
            self.threads.append(threading.Thread(target=self._ping))
        for t in self.threads:
            t.start()

    def _pump(self, pipe, buf, name):
        while True:
            chunk = pipe.read1(65536)
            if not chunk:
                break
            with self.lock:
                buf += chunk
                self.lock.notify_all()
        with self.lock:
            self.eof_time[name] = time.monotonic()
            self.lock.notify_all()

    def _receive(self):
        while self.running:
            try:
                data = self.udp.recv(65536)
            except socket.timeout:
                continue
            with self.lock:
                self.datagrams.append((time.monotonic(), data))

    def _ping(self):
        # As the PC does while a session runs.
        while self.running:
            time.sleep(3)
            if self.running and not self.send("PING\n"):
                return

    def status_text(self):
        """The stream the status lines arrive on: standard error on USB, else standard output."""
        with self.lock:
            return bytes(self.err if self.settings.usb else self.out).decode("utf-8", "replace")

    def status_lines(self):
        return self.status_text().splitlines()

    def wait_line(self, prefix, timeout=20.0):
        """The first status line that begins with prefix; fails after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                text = bytes(self.err if self.settings.usb else self.out).decode("utf-8", "replace")
                for line in text.splitlines():
                    if line.startswith(prefix):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or len(self.eof_time) == 2:
                    raise AssertionError("no line %r; status lines: %r; standard error: %r"
                                         % (prefix, text, bytes(self.err).decode("utf-8", "replace")))
                self.lock.wait(min(left, 0.2))

    def send(self, line):
        with self.write_lock:
            try:
                self.proc.stdin.write(line.encode())
                self.proc.stdin.flush()
                return True
            except (OSError, ValueError):
                return False

    def send_cut(self, *pieces, pause=1.5):
        """One line in pieces, pause seconds apart: longer than the script's read time-out.
        The pinger waits meanwhile, as the PC writes whole lines: none lands inside another."""
        with self.write_lock:
            for i, piece in enumerate(pieces):
                if i:
                    time.sleep(pause)
                self.proc.stdin.write(piece.encode())
                self.proc.stdin.flush()

    def close_input(self):
        with self.write_lock:
            self.proc.stdin.close()

    def wait_exit(self, timeout):
        """Exit code and seconds taken; None when it is still running after timeout."""
        t0 = time.monotonic()
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None, timeout
        return code, time.monotonic() - t0

    def join_output(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        with self.lock:
            while len(self.eof_time) < 2 and time.monotonic() < deadline:
                self.lock.wait(0.2)

    def datagrams_between(self, start, end):
        with self.lock:
            return [d for t, d in self.datagrams if start <= t < end]

    def ffmpeg_calls(self):
        with open(self.log) as f:
            return [line.split() for line in f if line.strip()]

    def close(self):
        self.running = False
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()
        for t in self.threads:
            t.join(10)
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                pipe.close()
            except OSError:
                pass
        if self.udp:
            self.udp.close()
        shutil.rmtree(self.base, ignore_errors=True)


class Case(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("unshare"):
            self.skipTest("needs root for unshare and mount")
        self.work = tempfile.mkdtemp(prefix="vn-stream-test-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def start(self, settings, env=None, ping=True):
        h = Headset(settings, env, ping)
        self.addCleanup(h.close)
        return h

    def save(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_stops(self, h, line="STOP\n"):
        h.send(line)
        code, took = h.wait_exit(12)
        self.assertEqual(code, 0, "exit code after STOP; standard error: %r" % bytes(h.err))
        self.assertLess(took, 12)

    def assert_only_status_lines(self, text):
        noise = [l for l in text.splitlines() if l and not l.startswith("VN_")]
        self.assertEqual(noise, [], "lines that the PC would take for error text")

    def record(self, h, name, seconds=2.2):
        h.send("RECORD %s\n" % name)
        self.assertEqual(h.wait_line("VN_RECORDING"), "VN_RECORDING " + name)
        time.sleep(seconds)
        h.send("RECORD_STOP\n")
        self.assertEqual(h.wait_line("VN_RECORDED"), "VN_RECORDED " + name)

    def assert_recordings(self, h, names, with_audio):
        """Each name is a finished recording with its thumbnail, owned by steamos."""
        folder = os.path.join(h.home, VIDEOS)
        for name in names:
            video = os.path.join(folder, name)
            thumb = os.path.join(folder, "thumbnails", name + ".jpg")
            streams, duration = probe(video)
            self.assertIn(("video", "h264"), streams)
            self.assertEqual(("audio", "aac") in streams, with_audio, streams)
            self.assertGreater(duration, 1.0)
            with open(thumb, "rb") as f:
                jpeg = f.read()
            self.assertTrue(1 <= len(jpeg) <= 32768, len(jpeg))
            self.assertEqual(jpeg[:3], b"\xff\xd8\xff")
            self.assertEqual(jpeg[-2:], b"\xff\xd9")
            self.assertIn(("video", "mjpeg"), probe(thumb)[0])
            for path in (video, thumb):
                self.assertEqual(os.stat(path).st_uid, STEAMOS_UID, path)
        # Nothing half-written stays behind under another name.
        self.assertEqual(sorted(os.listdir(folder)), sorted(names + ["thumbnails"]))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "thumbnails"))),
                         sorted(n + ".jpg" for n in names))
        for path in (folder, os.path.join(folder, "thumbnails")):
            self.assertEqual(os.stat(path).st_uid, STEAMOS_UID, path)


class FilledScripts(unittest.TestCase):
    """Every kind of filled script parses and fits on a Windows command line."""

    VARIANTS = {
        "network without audio": Settings(),
        "network, game and microphone, 720p": Settings(audio=True, audio_quality=1, height=720),
        "network, microphone only, 24 kHz": Settings(audio=True, game=False),
        "usb, best audio, 30 fps": Settings(usb=True, audio=True, audio_quality=2, fps=30),
        "usb without audio, 480p": Settings(usb=True, height=480, preset="medium"),
        "rtmp without audio": Settings(rtmp_target="rtmp://live.example.com/app/key-1"),
        "rtmp with audio": Settings(audio=True, rtmp_target="rtmps://a.example.com:443/live/$x%20y"),
        "rtmp with the longest address": Settings(audio=True, height=720,
                                                  rtmp_target="rtmp://h/" + "k" * 2039),
        "recording only, network": Settings(recording_only=True, audio=True),
        "recording only, usb": Settings(recording_only=True, usb=True),
    }

    def test_variants_parse_and_fit(self):
        text = template()
        self.assertNotIn("\r", text)
        for name, settings in self.VARIANTS.items():
            with self.subTest(name):
                script = fill(text, settings, "192.168.1.20")
                self.assertIsNone(re.search(r"__[A-Z_]+__", script))
                check = subprocess.run(["bash", "-n", "-c", script], capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stderr)
                # The element alone, leaving room for ssh.exe's path, options and key paths.
                self.assertLess(len(command_element(script)), WINDOWS_LIMIT // 3)


class NetworkSession(Case):
    def test_stream_recording_and_stop(self):
        h = self.start(Settings(audio=True, audio_quality=1, fps=30))
        h.wait_line("VN_STARTED")
        t0 = time.monotonic()

        # Refusals leave no recording running.
        h.send("RECORD Vantelle-../../etc.mp4\n")
        self.assertTrue(h.wait_line("VN_RECORD_REJECTED"))
        h.send("RECORD_STOP\n")
        self.assertTrue(h.wait_line("VN_RECORD_ERROR"))
        name = capture_name(1)
        # A line cut by a pause longer than the script's read time-out.
        h.send_cut("RECORD " + name[:20], name[20:] + "\n")
        self.assertEqual(h.wait_line("VN_RECORDING"), "VN_RECORDING " + name)
        h.send("RECORD %s\n" % capture_name(2))
        time.sleep(2.2)
        h.send("RECORD_STOP\n")
        self.assertEqual(h.wait_line("VN_RECORDED"), "VN_RECORDED " + name)
        rejected = [l for l in h.status_lines() if l.startswith("VN_RECORD_REJECTED")]
        self.assertEqual(len(rejected), 2, h.status_lines())
        # A name already on the headset is never overwritten.
        h.send("RECORD %s\n" % name)
        h.send("PING\n")
        time.sleep(1.5)
        self.assertEqual(len([l for l in h.status_lines() if l.startswith("VN_RECORD_REJECTED")]), 3)
        self.assert_recordings(h, [name], with_audio=True)

        live = h.datagrams_between(t0, time.monotonic())
        self.assertTrue(live)
        self.assertEqual({len(d) for d in live}, {1316})
        streams, duration = probe(self.save("live.ts", b"".join(live)))
        self.assertEqual(streams, {("video", "h264"), ("audio", "aac")})
        self.assertGreater(duration, 3)

        self.assert_stops(h)
        h.join_output()
        self.assert_only_status_lines(h.status_text())
        self.assertEqual(bytes(h.err), b"")
        calls = h.ffmpeg_calls()
        self.assertTrue(all("-nostdin" in c for c in calls), calls)
        capture = [c for c in calls if "/dev/video99" in c]
        self.assertEqual(len(capture), 1)
        head = capture[0][:capture[0].index("/dev/video99")]
        pairs = set(zip(head, head[1:]))
        self.assertIn(("-f", "v4l2"), pairs)
        self.assertIn(("-framerate", "30"), pairs)


class ControlLines(Case):
    def test_cut_lines_are_read_whole(self):
        h = self.start(Settings())
        h.wait_line("VN_STARTED")
        # A name already on the headset: the refusal quotes the name as the script read it.
        cuts = {
            "after the space": lambda n: ["RECORD ", n + "\n"],
            "before the space": lambda n: ["RECORD", " " + n + "\n"],
            "twice in the name": lambda n: ["RECORD " + n[:4], n[4:30], n[30:] + "\n"],
            "before the carriage return": lambda n: ["RECORD " + n, "\r\n"],
        }
        folder = os.path.join(h.home, VIDEOS)
        os.makedirs(folder)
        expected = ["VN_STARTED"]
        for i, (where, pieces) in enumerate(cuts.items()):
            with self.subTest(where):
                name = capture_name(0x100 + i)
                open(os.path.join(folder, name), "w").close()
                h.send_cut(*pieces(name))
                line = "VN_RECORD_REJECTED %s exists." % name
                expected.append(line)
                self.assertEqual(h.wait_line(line), line)
        self.assertEqual(h.status_lines(), expected)
        self.assert_stops(h)


class UsbSession(Case):
    def test_stdout_carries_only_the_stream(self):
        h = self.start(Settings(usb=True))
        h.wait_line("VN_STARTED")
        first, second = capture_name(3), capture_name(4)
        self.record(h, first)
        h.send("RECORD %s\n" % second)
        h.wait_line("VN_RECORDING " + second)
        time.sleep(2.2)
        # End of input is the PC gone; the running recording is kept.
        h.close_input()
        code, took = h.wait_exit(12)
        self.assertEqual(code, 0)
        h.join_output()
        self.assertEqual(h.wait_line("VN_RECORDED " + second, 0), "VN_RECORDED " + second)
        out = bytes(h.out)
        self.assertGreater(len(out), 188 * 100)
        self.assertEqual(len(out) % 188, 0)
        self.assertEqual({out[i] for i in range(0, len(out), 188)}, {0x47})
        streams, _ = probe(self.save("usb.ts", out))
        self.assertEqual(streams, {("video", "h264")})
        self.assert_only_status_lines(h.status_text())
        # From a root shell the capture runs in the desktop account.
        self.assert_recordings(h, [first, second], with_audio=False)


class HeadsetSound(Case):
    """The script's PulseAudio inputs meet a real sound server (the ffmpeg shim starts one
    with the headset's two sources, the game sound playing 440 Hz, the microphone 660 Hz):
    the recording holds each chosen source's tone, mixed as set, at the quality's rate."""

    CASES = [
        # settings, sample rate, channels, share of the 440 Hz (game) tone
        (Settings(audio=True, audio_quality=0, mix=65), 24000, 1, 0.35),
        (Settings(audio=True, audio_quality=1, mix=20, microphone=False), 48000, 2, 1.0),
        (Settings(audio=True, audio_quality=2, game=False, usb=True), 48000, 2, 0.0),
    ]

    def test_recording_holds_the_sources_tones(self):
        for n, (settings, rate, channels, game_share) in enumerate(self.CASES):
            with self.subTest(settings=settings):
                h = self.start(settings)
                h.wait_line("VN_STARTED")
                name = capture_name(20 + n)
                self.record(h, name)
                self.assert_stops(h)
                got_rate, got_channels, share, tonal = audio_figures(os.path.join(h.home, VIDEOS, name))
                self.assertEqual((got_rate, got_channels), (rate, channels))
                self.assertAlmostEqual(share[440], game_share, delta=0.06)
                self.assertGreater(tonal, 0.9)


class RecordingOnly(Case):
    def test_records_without_live_stream(self):
        for usb in (False, True):
            with self.subTest(usb=usb):
                h = self.start(Settings(recording_only=True, usb=usb, audio=usb, game=False))
                h.wait_line("VN_STARTED")
                name = capture_name(5 + usb)
                if usb:
                    self.record(h, name)
                    self.assert_stops(h, "STOP\r\n")
                else:
                    # STOP during a recording finishes it first.
                    h.send("RECORD %s\n" % name)
                    h.wait_line("VN_RECORDING " + name)
                    time.sleep(2.2)
                    self.assert_stops(h)
                    self.assertEqual(h.wait_line("VN_RECORDED", 0), "VN_RECORDED " + name)
                self.assert_recordings(h, [name], with_audio=usb)
                h.join_output()
                self.assertEqual(h.datagrams, [])
                if usb:
                    self.assertEqual(bytes(h.out), b"")
                self.assert_only_status_lines(h.status_text())


class Rtmp(Case):
    def test_unreachable_target_keeps_the_pc_stream(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
        self.addCleanup(closed.close)
        key = "secret-key-7f3a"
        target = "rtmp://127.0.0.1:%d/live/%s" % (closed.getsockname()[1], key)
        h = self.start(Settings(rtmp_target=target))
        h.wait_line("VN_STARTED")
        t0 = time.monotonic()
        deadline = t0 + 25
        while len([c for c in h.ffmpeg_calls() if target in c]) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(1)
        live = h.datagrams_between(t0, time.monotonic())
        streams, duration = probe(self.save("live.ts", b"".join(live)))
        self.assertEqual(streams, {("video", "h264"), ("audio", "aac")})
        self.assertGreater(duration, 5)
        self.assertGreaterEqual(len([c for c in h.ffmpeg_calls() if target in c]), 2,
                                "the publisher did not try again")
        self.assert_stops(h)
        h.join_output()
        self.assertNotIn(key.encode(), bytes(h.out) + bytes(h.err))

    def test_publishes_to_a_listening_server(self):
        port = free_tcp_port()
        flv = os.path.join(self.work, "published.flv")
        server = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-i",
                                   "rtmp://127.0.0.1:%d/live/key" % port, "-c", "copy", "-y", flv],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: server.poll() is None and server.kill())
        time.sleep(0.5)
        h = self.start(Settings(audio=True, rtmp_target="rtmp://127.0.0.1:%d/live/key" % port))
        h.wait_line("VN_STARTED")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and (not os.path.exists(flv) or os.path.getsize(flv) < 100000):
            time.sleep(0.2)
        self.assert_stops(h)
        server.wait(15)
        streams, duration = probe(flv)
        self.assertEqual(streams, {("video", "h264"), ("audio", "aac")})
        self.assertGreater(duration, 1)


class SilentPc(Case):
    def test_script_ends_when_the_pings_stop(self):
        pinged = self.start(Settings())
        silent = self.start(Settings(), ping=False)
        for h in (pinged, silent):
            h.wait_line("VN_STARTED")
        t0 = time.monotonic()
        code, _ = silent.wait_exit(25)
        self.assertIsNotNone(code, "still running 25 s without a line from the PC")
        self.assertNotEqual(code, 0)
        self.assertGreater(time.monotonic() - t0, 10)
        self.assertIn("No line from the PC", bytes(silent.err).decode())
        time.sleep(max(0.0, t0 + 18 - time.monotonic()))
        self.assertIsNone(pinged.proc.poll(), "a pinged script ended by itself")
        self.assert_stops(pinged)


class NoPicture(Case):
    def test_script_ends_when_the_view_never_starts(self):
        h = self.start(Settings(), {"VANTELLE_FAKE_VIDEO_STALL": "0"})
        code, _ = h.wait_exit(30)
        self.assertEqual(code, 1)
        h.join_output()
        self.assertNotIn("VN_STARTED", h.status_lines())
        self.assertIn("no picture", bytes(h.err).decode())


class Faults(Case):
    """The stand-in's fault switches and what the script makes of them."""

    def test_capture_failure_ends_with_its_code_and_lines(self):
        for after in (0, 3):
            with self.subTest(after=after):
                h = self.start(Settings(), {"VANTELLE_FAKE_CAPTURE_EXIT": str(after)})
                if after:
                    h.wait_line("VN_STARTED")
                code, _ = h.wait_exit(after + 10)
                self.assertEqual(code, 255)
                h.join_output()
                self.assertIn("No such device", bytes(h.err).decode())
                self.assertEqual(any(l == "VN_STARTED" for l in h.status_lines()), bool(after))

    def test_video_stall_keeps_the_script_answering(self):
        h = self.start(Settings(), {"VANTELLE_FAKE_VIDEO_STALL": "3"})
        h.wait_line("VN_STARTED")
        t0 = time.monotonic()
        time.sleep(9)
        before = ts_pes_starts(b"".join(h.datagrams_between(t0, t0 + 1.5)))
        after = ts_pes_starts(b"".join(h.datagrams_between(t0 + 6, t0 + 9)))
        self.assertGreater(before.get(0x1B, 0), 0)
        self.assertEqual(after.get(0x1B, 0), 0)
        self.assertIsNone(h.proc.poll())
        self.assert_stops(h)

    def test_linger_keeps_the_output_open_after_stop(self):
        h = self.start(Settings(), {"VANTELLE_FAKE_LINGER": "6"})
        h.wait_line("VN_STARTED")
        self.assert_stops(h)
        stopped = time.monotonic()
        h.join_output(15)
        self.assertGreater(h.eof_time["out"] - stopped, 1, "output closed with the script")
        self.assertLess(h.eof_time["out"] - h.started, 10)


if __name__ == "__main__":
    unittest.main()
