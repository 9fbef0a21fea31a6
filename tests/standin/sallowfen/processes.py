"""Processes inside a sandbox: spawning, output frames and port readiness."""

import asyncio
import base64
import os
import secrets
import signal
import subprocess
import time

from . import reaper
from .common import ApiError, iso
from .netns import child_setup

# Output kept per stream for late readers; a server that talks for days must not grow forever.
KEEP_BYTES = 4 * 1024 * 1024
READ_SIZE = 65536


class Notifier:
    """Wakes every waiter on each change; waiters re-check their own condition."""

    def __init__(self) -> None:
        self._event = asyncio.Event()

    def notify(self) -> None:
        self._event.set()
        self._event = asyncio.Event()

    async def wait(self, timeout: float | None = None) -> None:
        event = self._event
        try:
            await asyncio.wait_for(event.wait(), timeout)
        except asyncio.TimeoutError:
            pass


def sandbox_env(sandbox_id: str, workdir: str) -> dict:
    env = dict(os.environ)
    for name in ("SALLOWFEN_CONFIG", "SALLOWFEN_STANDIN_VERSION"):
        env.pop(name, None)
    env[reaper.MARKER_NAME] = sandbox_id
    env["PWD"] = workdir
    return env


def parse_command(value) -> list[str]:
    if isinstance(value, str) and value.strip():
        return ["sh", "-c", value]
    if isinstance(value, list) and value and all(isinstance(a, str) for a in value) and value[0]:
        return list(value)
    raise ApiError(400, "bad_command", "command is a non-empty list of strings, or a shell text")


def parse_timeout(value) -> float | None:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0:
        raise ApiError(400, "bad_timeout", "timeout is a positive number of seconds")
    return float(value)


class Proc:
    def __init__(self, sandbox, argv: list[str], cwd: str, timeout: float | None) -> None:
        self.sandbox = sandbox
        self.id = "p-" + secrets.token_hex(6)
        self.argv = argv
        self.cwd = cwd
        self.timeout = timeout
        self.started_at = time.time()
        self.pid: int | None = None
        self.chunks: list[tuple[str, bytes]] = []
        self.kept = {"stdout": 0, "stderr": 0}
        self.truncated = {"stdout": False, "stderr": False}
        self.result: dict | None = None
        self.changed = Notifier()
        self._proc: asyncio.subprocess.Process | None = None
        self._timed_out = False
        self._killed = False

    async def start(self, env: dict) -> None:
        self._proc = await asyncio.create_subprocess_exec(
            *self.argv,
            cwd=self.cwd,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=child_setup(self.sandbox.netns_fd),
        )
        self.pid = self._proc.pid
        self.sandbox.adopt_session(self.pid)
        asyncio.get_running_loop().create_task(self._run())

    async def _pump(self, stream: asyncio.StreamReader, name: str) -> None:
        while True:
            data = await stream.read(READ_SIZE)
            if not data:
                return
            room = KEEP_BYTES - self.kept[name]
            if len(data) > room:
                self.truncated[name] = True
                data = data[:room]
            if data:
                self.kept[name] += len(data)
                self.chunks.append((name, data))
                self.changed.notify()

    async def _run(self) -> None:
        proc = self._proc
        pumps = [
            asyncio.ensure_future(self._pump(proc.stdout, "stdout")),
            asyncio.ensure_future(self._pump(proc.stderr, "stderr")),
        ]
        try:
            await asyncio.wait_for(proc.wait(), self.timeout)
        except asyncio.TimeoutError:
            self._timed_out = True
            self.kill()
            await proc.wait()
        # A background child may keep the pipes open; its output after the exit is not ours.
        await asyncio.wait(pumps, timeout=0.5)
        for p in pumps:
            p.cancel()
        code = proc.returncode
        self.result = {
            "code": code if code >= 0 else None,
            "signal": signal.Signals(-code).name if code < 0 else None,
            "timedOut": self._timed_out,
            "killed": self._killed or code < 0,
            "durationMs": int((time.time() - self.started_at) * 1000),
            "stdoutTruncated": self.truncated["stdout"],
            "stderrTruncated": self.truncated["stderr"],
        }
        self.changed.notify()
        self.sandbox.events.add("process.exited", {"processId": self.id, **self.result})

    @property
    def running(self) -> bool:
        return self.result is None

    def kill(self, sig: int = signal.SIGKILL) -> None:
        if self.pid is None or self.result is not None:
            return
        if sig == signal.SIGKILL:
            self._killed = True
        try:
            os.killpg(self.pid, sig)
        except OSError:
            pass

    def view(self) -> dict:
        return {
            "id": self.id,
            "sandboxId": self.sandbox.id,
            "command": self.argv,
            "cwd": self.cwd,
            "pid": self.pid,
            "state": "running" if self.running else "exited",
            "startedAt": iso(self.started_at),
            "timeout": self.timeout,
            "result": self.result,
        }

    async def frames(self, follow: bool = True):
        """Output frames from the beginning, then the exit frame; follows a running process."""
        sent = 0
        while True:
            while sent < len(self.chunks):
                name, data = self.chunks[sent]
                sent += 1
                yield {"type": "output", "stream": name, "bytes": base64.b64encode(data).decode()}
            if self.result is not None:
                yield {"type": "exit", "result": self.result}
                return
            if not follow:
                return
            await self.changed.wait()


async def wait_ready(sandbox, proc: Proc, port: int, mode: str, timeout: float) -> None:
    """Wait until something in the sandbox accepts on the port (and, for http, answers)."""
    deadline = time.monotonic() + timeout
    while True:
        if not proc.running:
            raise ApiError(409, "process_exited", f"process {proc.id} exited before port {port} was ready",
                           {"result": proc.result})
        if await probe_port(sandbox, port, mode):
            return
        if time.monotonic() >= deadline:
            raise ApiError(504, "timeout", f"port {port} was not ready within {timeout:g} s")
        await asyncio.sleep(0.1)


async def probe_port(sandbox, port: int, mode: str) -> bool:
    try:
        reader, writer = await asyncio.wait_for(sandbox.open_connection(port), 1.0)
    except (OSError, asyncio.TimeoutError):
        return False
    try:
        if mode != "http":
            return True
        writer.write(b"HEAD / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        await writer.drain()
        head = await asyncio.wait_for(reader.read(5), 2.0)
        return head == b"HTTP/"
    except (OSError, asyncio.TimeoutError):
        return False
    finally:
        writer.close()

