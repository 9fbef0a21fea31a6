"""Per-sandbox network namespaces.

A namespace is kept alive by an open descriptor, not by a holder process: the
event-loop thread unshares, opens /proc/thread-self/ns/net, brings loopback up
and returns to the service's own namespace. Sockets created while the thread
sits in a sandbox's namespace stay there, which is how the service reaches a
sandbox's ports without a relay.
"""

import contextlib
import ctypes
import ctypes.util
import errno
import fcntl
import os
import signal
import socket
import struct
import termios

CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1
_SIOCGIFFLAGS = 0x8913
_SIOCSIFFLAGS = 0x8914
_IFF_UP = 0x1

_libc = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)


def _check(result: int) -> None:
    if result != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def setns(fd: int) -> None:
    _check(_libc.setns(fd, CLONE_NEWNET))


def set_parent_death_signal(sig: int = signal.SIGKILL) -> None:
    _check(_libc.prctl(PR_SET_PDEATHSIG, sig, 0, 0, 0))


def disabled_by_env() -> bool:
    return os.environ.get("SALLOWFEN_STANDIN_NETNS", "") in ("0", "off", "no")


class Namespaces:
    """Creates namespaces and lends the calling thread to them for a moment."""

    def __init__(self) -> None:
        self.home_fd = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
        self.available, self.reason = self._probe()

    def _probe(self) -> tuple[bool, str]:
        if disabled_by_env():
            return False, "turned off by SALLOWFEN_STANDIN_NETNS"
        try:
            fd = self.create()
        except OSError as e:
            return False, f"cannot create a network namespace: {e.strerror}"
        os.close(fd)
        return True, "each sandbox gets its own network namespace with loopback only"

    def create(self) -> int:
        """A new namespace with loopback up; the answer is its descriptor."""
        _check(_libc.unshare(CLONE_NEWNET))
        try:
            fd = os.open("/proc/thread-self/ns/net", os.O_RDONLY | os.O_CLOEXEC)
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                    req = struct.pack("16sH", b"lo", 0)
                    flags = struct.unpack("16sH", fcntl.ioctl(s, _SIOCGIFFLAGS, req)[:18])[1]
                    fcntl.ioctl(s, _SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | _IFF_UP))
            except OSError:
                os.close(fd)
                raise
            return fd
        finally:
            setns(self.home_fd)

    @contextlib.contextmanager
    def inside(self, fd: int | None):
        """Run a short synchronous block in a namespace; never await inside it."""
        if fd is None:
            yield
            return
        setns(fd)
        try:
            yield
        finally:
            setns(self.home_fd)

    def socket(self, fd: int | None) -> socket.socket:
        with self.inside(fd):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        return s

    def read_proc_net_dev(self, fd: int | None) -> str | None:
        if fd is None:
            return None
        with self.inside(fd):
            try:
                with open("/proc/thread-self/net/dev", encoding="ascii") as f:
                    return f.read()
            except OSError:
                return None


def inode_of(fd: int) -> int:
    return os.fstat(fd).st_ino


def rx_bytes(net_dev: str) -> int:
    total = 0
    for line in net_dev.splitlines()[2:]:
        _, _, rest = line.partition(":")
        fields = rest.split()
        if fields:
            total += int(fields[0])
    return total


def child_setup(netns_fd: int | None, controlling_tty: int | None = None):
    """The preexec hook of every sandbox child: die with the service, join the sandbox's
    namespace, and for a terminal take the PTY as controlling terminal."""
    parent = os.getpid()

    def setup() -> None:
        set_parent_death_signal()
        if os.getppid() != parent:
            os._exit(1)  # the service died between fork and prctl
        if netns_fd is not None:
            setns(netns_fd)
        if controlling_tty is not None:
            fcntl.ioctl(controlling_tty, termios.TIOCSCTTY, 0)

    return setup


def can_unshare_in_child() -> tuple[bool, str]:
    """For the doctor: try it in a throw-away child so the tool itself stays unchanged."""
    if disabled_by_env():
        return False, "turned off by SALLOWFEN_STANDIN_NETNS"
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        code = 0 if _libc.unshare(CLONE_NEWNET) == 0 else ctypes.get_errno()
        os.write(w, str(code).encode())
        os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        answer = f.read().decode() or str(errno.EIO)
    os.waitpid(pid, 0)
    code = int(answer)
    if code == 0:
        return True, "network namespaces can be created (unshare CLONE_NEWNET)"
    return False, f"unshare CLONE_NEWNET failed: {os.strerror(code)}"
