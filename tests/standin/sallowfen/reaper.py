"""Finding and killing what a sandbox started, also after the service itself was killed.

Every sandbox child runs in a session of its own, and with isolation in the sandbox's
network namespace, so a scan of /proc by session id and namespace inode finds even
grandchildren that left their process group.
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


def members(sessions: set[int], namespaces: set[int]) -> list[int]:
    me = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        pid = int(name)
        if pid == me:
            continue
        if (sessions and _session_of(pid) in sessions) or (namespaces and _netns_of(pid) in namespaces):
            found.append(pid)
    return found


def signal_all(pids: list[int], sig: int) -> None:
    for pid in pids:
        try:
            os.kill(pid, sig)
        except OSError:
            pass


def kill_all(sessions: set[int], namespaces: set[int]) -> None:
    # Two passes: a process may fork while the first pass runs.
    for _ in range(2):
        signal_all(members(sessions, namespaces), signal.SIGKILL)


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

    The service tells it, over a pipe, which sessions and namespaces belong to
    sandboxes ("+S 123", "-S 123", "+N inode", "-N inode"); at end of file (the
    service exited, however) it kills what is still registered. Call it before any
    thread or socket exists. Answers the write end of the pipe.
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
        buffered = b""
        while True:
            chunk = os.read(r, 4096)
            if not chunk:
                break
            buffered += chunk
            *lines, buffered = buffered.split(b"\n")
            for line in lines:
                op, _, value = line.decode("ascii", "replace").partition(" ")
                target = sessions if op[1:] == "S" else namespaces
                try:
                    number = int(value)
                except ValueError:
                    continue
                if op[0] == "+":
                    target.add(number)
                else:
                    target.discard(number)
        kill_all(sessions, namespaces)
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

    def close(self) -> None:
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
