#!/usr/bin/env python3
"""Stand-in headset for the Wine tests.

The stand-in clients (ssh.exe, adb.exe) connect here over loopback TCP, send what they
were asked to run, and relay standard input, output, error and the exit code. Each command
runs under bash in a private mount and PID namespace (enter.py) where the test's own folder
is /home/steamos. See README.md for the protocol, the faults and how to add one.

    service.py --port-file FILE [--log FILE]
"""
import argparse
import fcntl
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ENTER = os.path.join(HERE, "enter.py")

# Frame types, one byte each, followed by a 4-byte big-endian length and the payload.
# Client to service:
HEADER = b"H"     # JSON: what to run and how (first frame)
START = b"S"      # the client accepted the host; authenticate and run
INPUT = b"I"      # standard input bytes
INPUT_END = b"E"  # standard input reached its end
ANSWER = b"P"     # "1" + the askpass answer, or "0" when askpass failed
# Service to client:
GREETING = b"G"   # connection accepted; the command's ordinal for its home folder
REFUSE = b"F"     # act as if the TCP connection had been refused
ASK = b"A"        # ask for a password with this prompt
OUTPUT = b"O"     # standard output bytes
ERROR = b"R"      # standard error bytes
CLOSE_OUT = b"C"  # close standard output now (the command keeps running)
READY = b"K"      # the command starts: standard input may flow
EXIT = b"X"       # decimal exit code; the last frame

CHUNK = 1 << 20   # one read takes what the pipe holds, up to this
F_SETPIPE_SZ = 1031

# Process groups of the commands that run now: the service kills them when it stops.
RUNNING = set()
RUNNING_LOCK = threading.Lock()


def stop_all(*_):
    with RUNNING_LOCK:
        for pgid in RUNNING:
            try:
                os.killpg(pgid, signal.SIGKILL)
            except OSError:
                pass
    os._exit(0)


class Closed(Exception):
    pass


class Link:
    """One client connection with framed, locked sends."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def send(self, kind, payload=b""):
        with self.lock:
            self.sock.sendall(kind + struct.pack(">I", len(payload)) + payload)

    def _exact(self, n):
        data = bytearray()
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise Closed()
            data += part
        return bytes(data)

    def receive(self):
        head = self._exact(5)
        (length,) = struct.unpack(">I", head[1:])
        return head[:1], self._exact(length) if length else b""


class Faults:
    """The faults a test asked for: "name[=value][@N]" items separated by commas.

    An item with "@N" applies only to the N-th command run with the same home folder
    (counted from 1 since the service started)."""

    def __init__(self, text, ordinal):
        self.items = {}
        for item in filter(None, (part.strip() for part in text.split(","))):
            name, _, value = item.partition("=")
            only = None
            if "@" in (value if value else name):
                if value:
                    value, _, only = value.rpartition("@")
                else:
                    name, _, only = name.rpartition("@")
            if only is not None and int(only) != ordinal:
                continue
            self.items[name.strip()] = value

    def has(self, name):
        return name in self.items

    def value(self, name, default=None):
        value = self.items.get(name)
        return default if value in (None, "") else value


class Service:
    def __init__(self, log):
        self.log = log
        self.counts = {}
        self.count_lock = threading.Lock()

    def note(self, text):
        if self.log:
            with open(self.log, "a", encoding="utf-8") as f:
                f.write("%.3f %s\n" % (time.time(), text))

    def ordinal(self, home):
        with self.count_lock:
            self.counts[home] = self.counts.get(home, 0) + 1
            return self.counts[home]

    def serve(self, sock):
        link = Link(sock)
        try:
            kind, payload = link.receive()
            if kind != HEADER:
                return
            header = json.loads(payload.decode("utf-8"))
            self.run(link, header)
        except (Closed, ConnectionError, OSError):
            pass
        except Exception as e:  # a fault of the stand-in itself: tell the test
            try:
                link.send(ERROR, ("headset stand-in: %r\n" % e).encode())
                link.send(EXIT, b"255")
            except OSError:
                pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def run(self, link, header):
        home = header.get("home") or ""
        if not os.path.isdir(home):
            link.send(ERROR, ("headset stand-in: home folder %r does not exist\n" % home).encode())
            link.send(EXIT, b"255")
            return
        ordinal = self.ordinal(home)
        faults = Faults(header.get("faults", ""), ordinal)
        self.note("#%d %s %s faults=%r" % (ordinal, header.get("tool"), home, header.get("faults", "")))

        if faults.has("refused"):
            link.send(REFUSE)
            return
        link.send(GREETING, str(ordinal).encode())
        kind, _ = link.receive()
        if kind != START:
            return
        if header.get("tool") == "ssh" and not self.authenticate(link, header, faults):
            return
        if faults.has("delay"):
            time.sleep(int(faults.value("delay")) / 1000.0)
        self.execute(link, header, faults)

    def authenticate(self, link, header, faults):
        """Password login, unless one of the client's identities is authorised."""
        if not faults.has("password"):
            return True
        if authorised(header.get("home"), header.get("keys", [])):
            return True
        expected = faults.items.get("password") or "steamos"
        user, host = header.get("user", ""), header.get("host", "")
        for _ in range(int(header.get("passwordPrompts", 3))):  # 0 with BatchMode
            link.send(ASK, ("%s@%s's password: " % (user, host)).encode("utf-8"))
            kind, answer = link.receive()
            if kind != ANSWER:
                return False
            if answer[:1] != b"1":
                break
            if answer[1:].decode("utf-8", "replace") == expected:
                return True
            link.send(ERROR, b"Permission denied, please try again.\r\n")
        link.send(ERROR, ("%s@%s: Permission denied (publickey,password).\r\n" % (user, host)).encode())
        link.send(EXIT, b"255")
        return False

    def environment(self, header, faults):
        """The command's environment, as sshd or adbd would give it."""
        root = faults.has("root") and header.get("tool") == "adb"
        env = {
            "HOME": "/root" if root else "/home/steamos",
            "USER": "root" if root else "steamos",
            "LOGNAME": "root" if root else "steamos",
            "SHELL": "/bin/bash",
            "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" if root
            else "/usr/local/bin:/usr/bin:/bin",
            "VN_HEADSET_FAULT": header.get("faults", ""),
        }
        if header.get("tool") == "ssh":
            env["XDG_RUNTIME_DIR"] = "/run/user/1000"
            env["SSH_CLIENT"] = "127.0.0.1 0 22"
            env["SSH_CONNECTION"] = "127.0.0.1 0 127.0.0.1 22"
        # The test's switches for the headset's tools (the ffmpeg shim's, for one).
        for name, value in header.get("env", {}).items():
            if re.fullmatch(r"(VANTELLE_FAKE|VANTELLE_FFMPEG|VANTELLE_REAL)_[A-Z0-9_]+", name):
                env[name] = value
        return env, root

    def execute(self, link, header, faults):
        command = header.get("command", "")
        if faults.has("hang"):
            shell = ["sleep", "infinity"]
        elif command:
            shell = ["bash", "-c", command]
        else:
            shell = ["bash"]
        env, root = self.environment(header, faults)
        setup = dict(os.environ)
        setup.update({
            "VN_ENTER_HOME": header["home"],
            "VN_ENTER_SYSTEM": header.get("system", ""),
            "VN_ENTER_OS": faults.value("os", "steamos"),
            "VN_ENTER_MISSING": faults.value("missing", ""),
            "VN_ENTER_BUS": "1" if faults.has("bus") else "",
            "VN_ENTER_VIDEO": "1" if faults.has("video99") else "",
            "VN_ENTER_ACCOUNT": faults.value("account", ""),
            "VN_ENTER_UID": "0" if root else "1000",
            "VN_ENTER_KEEP_OWNERS": "1" if faults.has("keep-owners") else "",
            "VN_ENTER_SHIMS": os.path.join(HERE, "shims"),
            "VN_ENTER_FIXTURES": os.path.join(HERE, "fixtures"),
        })
        status_read, status_write = os.pipe()
        setup["VN_ENTER_STATUS_FD"] = str(status_write)
        argv = [sys.executable, ENTER] + ["%s=%s" % kv for kv in env.items()] + ["--"] + shell
        merge = header.get("mode") == "exec-out"
        link.send(READY)
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                                env=setup, start_new_session=True, bufsize=0, pass_fds=(status_write,))
        os.close(status_write)
        for stream in (proc.stdout, proc.stderr):
            if stream:
                try:
                    fcntl.fcntl(stream.fileno(), F_SETPIPE_SZ, CHUNK)
                except OSError:
                    pass
        with RUNNING_LOCK:
            RUNNING.add(proc.pid)
        finished = threading.Event()

        def kill():
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except OSError:
                pass

        # close-stdout[=N]: standard output closes after its first N bytes (default 0).
        left = [int(faults.value("close-stdout", "0"))] if faults.has("close-stdout") else None

        def pump(stream, kind):
            try:
                while True:
                    data = os.read(stream.fileno(), CHUNK)
                    if not data:
                        break
                    if kind == OUTPUT and left is not None:
                        if left[0] < 0:
                            continue
                        data = data[:left[0]]
                        left[0] -= len(data)
                        if data:
                            link.send(kind, data)
                        if left[0] == 0:
                            link.send(CLOSE_OUT)
                            left[0] = -1
                        continue
                    link.send(kind, data)
            except OSError:
                kill()

        if left is not None and left[0] == 0:
            link.send(CLOSE_OUT)
            left[0] = -1
        pumps = [threading.Thread(target=pump, args=(proc.stdout, OUTPUT), daemon=True)]
        if not merge:
            pumps.append(threading.Thread(target=pump, args=(proc.stderr, ERROR), daemon=True))
        for t in pumps:
            t.start()

        def feed():
            # Standard input from the client; a dropped connection kills the command.
            try:
                while True:
                    kind, data = link.receive()
                    if kind == INPUT and proc.stdin:
                        try:
                            proc.stdin.write(data)
                        except OSError:
                            pass
                    elif kind == INPUT_END and proc.stdin:
                        proc.stdin.close()
            except (Closed, OSError):
                if not finished.is_set():
                    self.note("client gone: killing %d" % proc.pid)
                    kill()

        reader = threading.Thread(target=feed, daemon=True)
        reader.start()
        for t in pumps:
            t.join()
        # The exit status comes when the command ends; the streams end when the last
        # process holding them does. Then whatever is left of the command is ended.
        with os.fdopen(status_read, "rb") as status:
            line = status.readline().strip()
        finished.set()
        kill()
        proc.wait()
        with RUNNING_LOCK:
            RUNNING.discard(proc.pid)
        if not line:
            code = 255
        else:
            code = int(line)
            if code < 0:  # ended by a signal: sshd reports the signal, the ssh client exits 255
                code = 255 if header.get("tool") == "ssh" else 128 - code
        if faults.has("exit"):
            code = int(faults.value("exit"))
        self.note("exit %d" % code)
        try:
            link.send(EXIT, str(code).encode())
        except OSError:
            pass


def authorised(home, keys):
    """Whether one of the public keys is in the home folder's authorized_keys."""
    path = os.path.join(home or "", ".ssh", "authorized_keys")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return False
    wanted = set()
    for key in keys:
        words = key.split()
        if len(words) >= 2:
            wanted.add((words[0], words[1]))
    for line in lines:
        words = line.split()
        for i in range(min(2, max(0, len(words) - 1))):
            if (words[i], words[i + 1]) in wanted:
                return True
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    service = Service(args.log)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    os.rename(tmp, args.port_file)
    signal.signal(signal.SIGTERM, stop_all)
    signal.signal(signal.SIGINT, stop_all)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=service.serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
