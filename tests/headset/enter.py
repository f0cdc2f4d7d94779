#!/usr/bin/env python3
"""Runs one headset command in a private mount and PID namespace (service.py starts it).

    enter.py NAME=VALUE... -- COMMAND...

The command runs with exactly the NAME=VALUE environment, in a chroot that looks like the
headset (set up from the VN_ENTER_* variables):
  /home/steamos     the test's home folder (VN_ENTER_HOME), bind-mounted
  /etc/os-release   fixtures/os-release-$VN_ENTER_OS (unreadable for "none")
  /dev/video99      only with VN_ENTER_VIDEO (an overlay over /dev)
  /usr/local/bin    the SteamOS tools that Debian lacks (shims/), minus VN_ENTER_MISSING
  /usr/bin          without the Debian tools named in VN_ENTER_MISSING (an overlay)
  /var/lib/flatpak  the system-wide Flatpak store (VN_ENTER_SYSTEM, else empty)
  /run/user/1000    the desktop user's runtime folder; "bus" is a socket with VN_ENTER_BUS
  /etc/passwd, /etc/group   with the account steamos (uid and gid 1000)
The command runs as uid VN_ENTER_UID (1000, steamos; 0 for an adb root shell), and the
home folder is given to steamos first (unless VN_ENTER_KEEP_OWNERS), as on the headset.
Nothing rewrites the command's text: paths are real mounts.

The first process of the namespace writes the command's exit status, as soon as the
command ends, to the descriptor VN_ENTER_STATUS_FD, and then keeps reaping until it is
killed; when it dies (it follows its parent, which the service kills) the kernel ends
every process left in the namespace.
"""
import ctypes
import os
import signal
import socket
import stat
import sys

MS_NOSUID, MS_NODEV, MS_NOEXEC, MS_BIND = 2, 4, 8, 4096
CLONE_NEWNS, CLONE_NEWPID = 0x00020000, 0x20000000
PR_SET_PDEATHSIG = 1

libc = ctypes.CDLL(None, use_errno=True)


def fail(text):
    os.write(2, ("headset stand-in: %s\n" % text).encode())
    os._exit(255)


def mount(source, target, fstype=None, flags=0, data=None):
    enc = lambda s: s.encode() if s is not None else None
    if libc.mount(enc(source), enc(target), enc(fstype), ctypes.c_ulong(flags), enc(data)) != 0:
        fail("mount %s on %s: %s" % (source, target, os.strerror(ctypes.get_errno())))


def tmpfs(target, name):
    mount(name, target, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755")


STEAMOS = 1000
# SteamOS keeps these in /usr/bin, on every account's PATH; Debian in /usr/sbin.
FROM_SBIN = ("runuser",)


def account(run):
    """Copies of passwd and group that know steamos, over the chroot's own."""
    user = os.environ.get("VN_ENTER_ACCOUNT") or "steamos"  # another name for uid 1000
    for name, line in (("passwd", user + ":x:1000:1000:SteamOS:/home/steamos:/bin/bash\n"),
                       ("group", user + ":x:1000:\nwheel:x:998:" + user + "\n")):
        with open("/etc/" + name, encoding="utf-8") as f:
            text = f.read()
        if not text.endswith("\n"):
            text += "\n"
        if "\n%s:" % user not in "\n" + text:
            text += line
        copy = os.path.join(run, "." + name)
        with open(copy, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(copy, 0o644)
        mount(copy, "/etc/" + name, None, MS_BIND)


def give_to_steamos(top):
    os.chown(top, STEAMOS, STEAMOS)
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            try:
                os.chown(os.path.join(folder, name), STEAMOS, STEAMOS, follow_symlinks=False)
            except OSError:
                pass


def headset():
    env = os.environ
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)

    tmpfs("/home", "headset-home")
    os.mkdir("/home/steamos", 0o755)
    mount(env["VN_ENTER_HOME"], "/home/steamos", None, MS_BIND)
    if not env.get("VN_ENTER_KEEP_OWNERS"):
        give_to_steamos("/home/steamos")

    release = os.path.join(env["VN_ENTER_FIXTURES"], "os-release-" + env.get("VN_ENTER_OS", "steamos"))
    unreadable = env.get("VN_ENTER_OS") == "none"
    if not unreadable and not os.path.isfile(release):
        fail("no os-release fixture named %s" % env.get("VN_ENTER_OS"))
    if not unreadable:
        mount(release, "/etc/os-release", None, MS_BIND)

    tmpfs("/var/lib", "headset-var-lib")
    os.mkdir("/var/lib/flatpak", 0o755)
    if env.get("VN_ENTER_SYSTEM"):
        mount(env["VN_ENTER_SYSTEM"], "/var/lib/flatpak", None, MS_BIND)

    mount("headset-run", "/run", "tmpfs", MS_NOSUID, "mode=0755")
    os.mkdir("/run/user", 0o755)
    os.mkdir("/run/user/1000", 0o700)
    os.chown("/run/user/1000", STEAMOS, STEAMOS)
    if env.get("VN_ENTER_BUS"):
        socket.socket(socket.AF_UNIX).bind("/run/user/1000/bus")
        os.chown("/run/user/1000/bus", STEAMOS, STEAMOS)
    account("/run")
    if unreadable:
        # os=none: an /etc/os-release that the account cannot read.
        open("/run/.os-release", "w").close()
        os.chmod("/run/.os-release", 0)
        mount("/run/.os-release", "/etc/os-release", None, MS_BIND)
    if env.get("VN_ENTER_VIDEO"):
        # The headset's view device, /dev/video99, in an overlay over the shared /dev.
        os.makedirs("/run/.dev/upper")
        os.makedirs("/run/.dev/work")
        os.mknod("/run/.dev/upper/video99", 0o660 | stat.S_IFCHR, os.makedev(81, 99))
        mount("overlay", "/dev", "overlay", 0, "lowerdir=/dev,upperdir=/run/.dev/upper,workdir=/run/.dev/work")

    missing = set(filter(None, env.get("VN_ENTER_MISSING", "").split("+")))
    tmpfs("/usr/local/bin", "headset-tools")
    shims = env["VN_ENTER_SHIMS"]
    for name in os.listdir(shims):
        path = os.path.join(shims, name)
        if name not in missing and os.path.isfile(path) and os.access(path, os.X_OK):
            os.symlink(path, "/usr/local/bin/" + name)
    for name in FROM_SBIN:
        if name not in missing and os.path.exists("/usr/sbin/" + name):
            os.symlink("/usr/sbin/" + name, "/usr/local/bin/" + name)
    # A Debian tool named as missing is hidden by an overlay with a whiteout for it.
    for folder in ("/usr/bin", "/usr/sbin"):
        names = [n for n in missing if os.path.lexists(os.path.join(folder, n))]
        if not names:
            continue
        layer = "/run/.hidden" + folder.replace("/", "-")
        os.makedirs(layer + "/upper")
        os.makedirs(layer + "/work")
        for name in names:
            os.mknod(os.path.join(layer, "upper", name), 0o600 | stat.S_IFCHR, 0)
        mount("overlay", folder, "overlay", 0,
              "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (folder, layer, layer))


def main():
    args = sys.argv[1:]
    cut = args.index("--")
    environment = dict(kv.split("=", 1) for kv in args[:cut])
    command = args[cut + 1:]
    status_fd = int(os.environ["VN_ENTER_STATUS_FD"])

    os.unshare(CLONE_NEWNS | CLONE_NEWPID)
    first = os.fork()
    if first:
        # The service's child: it only waits; killing it ends the namespace.
        os.close(status_fd)
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        os.waitpid(first, 0)
        os._exit(0)

    # The namespace's first process.
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() == 1:
        os._exit(255)
    headset()
    home = environment.get("HOME", "/home/steamos")
    uid = int(os.environ.get("VN_ENTER_UID", STEAMOS))
    child = os.fork()
    if child == 0:
        os.close(status_fd)
        if uid != 0:
            os.setgroups([])
            os.setgid(uid)
            os.setuid(uid)
        try:
            os.chdir(home)
        except OSError:
            os.chdir("/")
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        try:
            os.execvpe(command[0], command, environment)
        except OSError as e:
            os.write(2, ("bash: %s: %s\n" % (command[0], e.strerror)).encode())
            os._exit(127)
    # Only the command and what it starts may hold its standard streams.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    while True:
        try:
            pid, status = os.waitpid(-1, 0)
        except ChildProcessError:
            break
        if pid == child:
            code = os.waitstatus_to_exitcode(status)
            os.write(status_fd, ("%d\n" % code).encode())
            os.close(status_fd)
    # Leftovers have ended too; the service still kills the namespace as its last step.
    signal.pause()


if __name__ == "__main__":
    main()
