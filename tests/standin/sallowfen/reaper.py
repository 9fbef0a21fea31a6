"""Finding and killing what a sandbox started, also after the service itself was killed.

Every sandbox child runs in a session of its own, and with isolation in the sandbox's
network namespace, so a scan of /proc by session id and namespace inode finds even
grandchildren that left their process group. Every child also carries its sandbox's marker
in its environment, which its descendants inherit: that finds the ones that left the session
too (a daemon, `setsid`) where there is no namespace to hold them.
"""

import os
import signal


def _session_of(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; fields resume after the last ")".
    fields = stat[stat.rfind(b")") + 2:].split()
    try:
        return int(fields[3])
    except (IndexError, ValueError):
        return None


def _netns_of(pid: int) -> int | None:
    try:
        return os.stat(f"/proc/{pid}/ns/net").st_ino
    except OSError:
        return None


MARKER_NAME = "SALLOWFEN_SANDBOX_ID"


def marker(sandbox_id: str) -> bytes:
    """The environment entry that every process of the sandbox inherits."""
    return f"{MARKER_NAME}={sandbox_id}".encode()


def _marked(pid: int, markers: set[bytes]) -> bool:
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = f.read()
    except OSError:  # gone, or another user's
        return False
    return any(entry in markers for entry in environ.split(b"\0"))


def members(sessions: set[int], namespaces: set[int], markers: set[bytes] = frozenset(),
            live_sessions: set[int] | None = None) -> list[int]:
    """The processes in one of the sessions or namespaces, or with one of the markers. The
    sessions that still hold a process are added to `live_sessions` when it is given."""
    me = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        if pid == me:
            continue
        session = _session_of(pid)
        if sessions and session in sessions:
            found.append(pid)
            if live_sessions is not None:
                live_sessions.add(session)
        elif (namespaces and _netns_of(pid) in namespaces) or (markers and _marked(pid, markers)):
            found.append(pid)
    return found


def signal_all(pids: list[int], sig: int) -> None:
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def kill_all(sessions: set[int], namespaces: set[int], markers: set[bytes] = frozenset()) -> None:
    # Two passes: a process may fork while the first pass runs.
    for _ in range(2):
        signal_all(members(sessions, namespaces, markers), signal.SIGKILL)


def cpu_and_memory(pids: list[int]) -> tuple[int, int]:
    """Clock ticks of CPU time and resident bytes, summed over the given processes."""
    ticks = 0
    rss = 0
    page = os.sysconf("SC_PAGE_SIZE")
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(b")") + 2:].split()
        try:
            ticks += int(fields[11]) + int(fields[12])
            rss += int(fields[21]) * page
        except (IndexError, ValueError):
            pass
    return ticks, rss


def start_guardian() -> int:
    """Fork a small watcher that outlives a SIGKILL of the service by a moment.

    The service tells it, over a pipe, which sessions, namespaces and markers belong to
    sandboxes ("+S 123", "-S 123", "+N inode", "-N inode", "+M sandbox-id", "-M sandbox-id");
    at end of file (the service exited, however) it kills what is still registered. Call it
    before any thread or socket exists. Answers the write end of the pipe.
    """
    r, w = os.pipe()
    pid = os.fork()
    if pid:
        os.close(r)
        os.set_inheritable(w, False)
        return w
    # The watcher: only the read end stays open.
    try:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        os.closerange(0, r)
        os.closerange(r + 1, 65536)
        sessions: set[int] = set()
        namespaces: set[int] = set()
        markers: set[bytes] = set()
        buffered = b""
        while True:
            chunk = os.read(r, 4096)
            if not chunk:
                break
            buffered += chunk
            *lines, buffered = buffered.split(b"\n")
            for line in lines:
                op, _, value = line.decode("ascii", "replace").partition(" ")
                if op[1:] == "M":
                    target, item = markers, marker(value)
                else:
                    target = sessions if op[1:] == "S" else namespaces
                    try:
                        item = int(value)
                    except ValueError:
                        continue
                if op[:1] == "+":
                    target.add(item)
                else:
                    target.discard(item)
        kill_all(sessions, namespaces, markers)
    finally:
        os._exit(0)


class Guardian:
    def __init__(self, fd: int | None) -> None:
        self.fd = fd

    def _send(self, line: str) -> None:
        if self.fd is None:
            return
        try:
            os.write(self.fd, (line + "\n").encode())
        except OSError:
            pass

    def add_session(self, sid: int) -> None:
        self._send(f"+S {sid}")

    def drop_session(self, sid: int) -> None:
        self._send(f"-S {sid}")

    def add_namespace(self, inode: int) -> None:
        self._send(f"+N {inode}")

    def drop_namespace(self, inode: int) -> None:
        self._send(f"-N {inode}")

    def add_marker(self, sandbox_id: str) -> None:
        self._send(f"+M {sandbox_id}")

    def drop_marker(self, sandbox_id: str) -> None:
        self._send(f"-M {sandbox_id}")

    def close(self) -> None:
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
