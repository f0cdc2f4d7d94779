#!/usr/bin/env python3
"""Runs one headset command in a private mount and PID namespace (service.py starts it).

    enter.py NAME=VALUE... -- COMMAND...

The command runs with exactly the NAME=VALUE environment, in a chroot that looks like the
headset (set up from the VN_ENTER_* variables):
  /home/steamos     the test's home folder (VN_ENTER_HOME), bind-mounted
  /etc/os-release   fixtures/os-release-$VN_ENTER_OS
  /usr/local/bin    the SteamOS tools that Debian lacks (shims/), minus VN_ENTER_MISSING
  /usr/bin          without the Debian tools named in VN_ENTER_MISSING (an overlay)
  /var/lib/flatpak  the system-wide Flatpak store (VN_ENTER_SYSTEM, else empty)
  /run/user/1000    the desktop user's runtime folder; "bus" is a socket with VN_ENTER_BUS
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


def headset():
    env = os.environ
    mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC)

    tmpfs("/home", "headset-home")
    os.mkdir("/home/steamos", 0o755)
    mount(env["VN_ENTER_HOME"], "/home/steamos", None, MS_BIND)

    release = os.path.join(env["VN_ENTER_FIXTURES"], "os-release-" + env.get("VN_ENTER_OS", "steamos"))
    if not os.path.isfile(release):
        fail("no os-release fixture named %s" % env.get("VN_ENTER_OS"))
    mount(release, "/etc/os-release", None, MS_BIND)

    tmpfs("/var/lib", "headset-var-lib")
    os.mkdir("/var/lib/flatpak", 0o755)
    if env.get("VN_ENTER_SYSTEM"):
        mount(env["VN_ENTER_SYSTEM"], "/var/lib/flatpak", None, MS_BIND)

    mount("headset-run", "/run", "tmpfs", MS_NOSUID, "mode=0755")
    os.mkdir("/run/user", 0o755)
    os.mkdir("/run/user/1000", 0o700)
    if env.get("VN_ENTER_BUS"):
        socket.socket(socket.AF_UNIX).bind("/run/user/1000/bus")

    missing = set(filter(None, env.get("VN_ENTER_MISSING", "").split("+")))
    tmpfs("/usr/local/bin", "headset-tools")
    shims = env["VN_ENTER_SHIMS"]
    for name in os.listdir(shims):
        if name not in missing:
            os.symlink(os.path.join(shims, name), "/usr/local/bin/" + name)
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
    child = os.fork()
    if child == 0:
        os.close(status_fd)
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
