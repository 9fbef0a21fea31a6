"""The sandbox terminal: a PTY running the user's shell, spoken to in JSON text frames."""

import asyncio
import base64
import binascii
import fcntl
import json
import os
import pty
import shutil
import signal
import struct
import termios
import time

from aiohttp import WSMsgType, web

from . import reaper
from .netns import child_setup
from .processes import sandbox_env

MAX_QUEUED = 64
# How long a shell has to end after its terminal hangs up before it is killed.
HANGUP_GRACE = 2.0


def pick_shell() -> str:
    user = os.environ.get("SHELL", "")
    if os.path.basename(user) in ("bash", "sh", "dash") and os.access(user, os.X_OK):
        return user
    return shutil.which("bash") or "/bin/sh"


def _set_size(fd: int, cols: int, rows: int) -> None:
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def signal_number(name) -> int | None:
    if isinstance(name, int):
        return name
    if not isinstance(name, str):
        return None
    name = name.upper()
    if not name.startswith("SIG"):
        name = "SIG" + name
    return getattr(signal, name, None) if name in signal.Signals.__members__ else None


class Terminal:
    def __init__(self, box, ws: web.WebSocketResponse) -> None:
        self.box = box
        self.ws = ws
        self.master = -1
        self.proc: asyncio.subprocess.Process | None = None
        self.output: asyncio.Queue = asyncio.Queue()
        self.reading = False
        self.to_shell = b""
        self.killed = False
        self.started = time.time()

    async def run(self) -> None:
        loop = asyncio.get_running_loop()
        self.master, slave = pty.openpty()
        try:
            _set_size(self.master, 80, 24)
            os.set_blocking(self.master, False)
            env = sandbox_env(self.box.id, str(self.box.workdir))
            env["TERM"] = "xterm-256color"
            self.proc = await asyncio.create_subprocess_exec(
                pick_shell(), stdin=slave, stdout=slave, stderr=slave, cwd=str(self.box.workdir), env=env,
                start_new_session=True, preexec_fn=child_setup(self.box.netns_fd, controlling_tty=0))
        except OSError:
            os.close(self.master)
            raise
        finally:
            os.close(slave)
        self.box.adopt_session(self.proc.pid)
        self.box.terminals.add(self)
        self.box.events.add("terminal.opened", {"pid": self.proc.pid})
        self._resume_reading()
        sender = loop.create_task(self._send_output())
        try:
            await self._read_frames()
        finally:
            self.hang_up()
            try:
                await asyncio.wait_for(asyncio.shield(self.proc.wait()), HANGUP_GRACE)
            except asyncio.TimeoutError:
                self._kill_shell()
                await self.proc.wait()
            # What the shell printed last still goes out before the exit frame.
            await asyncio.sleep(0.05)
            self._drain_master()
            self.output.put_nowait(None)
            await sender
            self._stop_reading()
            os.close(self.master)
            self.box.terminals.discard(self)
            self.box.events.add("terminal.closed", {"code": self.proc.returncode})
            await self._send_exit()

    # output

    def _resume_reading(self) -> None:
        if not self.reading:
            asyncio.get_running_loop().add_reader(self.master, self._on_readable)
            self.reading = True

    def _stop_reading(self) -> None:
        if self.reading:
            asyncio.get_running_loop().remove_reader(self.master)
            self.reading = False

    def _on_readable(self) -> None:
        try:
            data = os.read(self.master, 65536)
        except BlockingIOError:
            return
        except OSError:  # EIO: every slave descriptor is closed
            data = b""
        if not data:
            self._stop_reading()
            return
        self.output.put_nowait(data)
        if self.output.qsize() >= MAX_QUEUED:
            self._stop_reading()

    def _drain_master(self) -> None:
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.output.put_nowait(data)

    async def _send_output(self) -> None:
        while True:
            data = await self.output.get()
            if data is None:
                return
            # Coalesce what piled up, so a fast producer makes few frames.
            while not self.output.empty() and len(data) < 65536:
                more = self.output.get_nowait()
                if more is None:
                    self.output.put_nowait(None)
                    break
                data += more
            if not self.ws.closed:
                try:
                    await self.ws.send_str(json.dumps(
                        {"type": "output", "stream": "stdout", "bytes": base64.b64encode(data).decode()}))
                except (ConnectionError, RuntimeError):
                    pass
            if self.output.qsize() < MAX_QUEUED // 2 and not self.killed and self.master >= 0:
                try:
                    self._resume_reading()
                except (OSError, ValueError):
                    pass

    async def _send_exit(self) -> None:
        code = self.proc.returncode
        result = {
            "code": code if code >= 0 else None,
            "timedOut": False,
            "killed": self.killed or code < 0,
            "durationMs": int((time.time() - self.started) * 1000),
            "stdoutTruncated": False,
            "stderrTruncated": False,
        }
        if not self.ws.closed:
            try:
                await self.ws.send_str(json.dumps({"type": "exit", "result": result}))
                await self.ws.close()
            except (ConnectionError, RuntimeError):
                pass

    # input

    async def _read_frames(self) -> None:
        waiter = asyncio.ensure_future(self.proc.wait())
        try:
            while True:
                receive = asyncio.ensure_future(self.ws.receive())
                done, _ = await asyncio.wait({receive, waiter}, return_when=asyncio.FIRST_COMPLETED)
                if receive not in done:
                    receive.cancel()
                    return  # the shell exited
                msg = receive.result()
                if msg.type in (WSMsgType.CLOSE, WSMsgType.CLOSING, WSMsgType.CLOSED, WSMsgType.ERROR):
                    return
                if msg.type == WSMsgType.TEXT:
                    self._handle(msg.data)
        finally:
            if not waiter.done():
                waiter.cancel()

    def _handle(self, text: str) -> None:
        try:
            frame = json.loads(text)
        except ValueError:
            return
        if not isinstance(frame, dict):
            return
        kind = frame.get("type")
        if kind == "stdin" and isinstance(frame.get("bytes"), str):
            try:
                self._write(base64.b64decode(frame["bytes"], validate=True))
            except (binascii.Error, ValueError):
                pass
        elif kind == "resize":
            cols, rows = frame.get("cols"), frame.get("rows")
            if isinstance(cols, int) and isinstance(rows, int) and 0 < cols < 10000 and 0 < rows < 10000:
                _set_size(self.master, cols, rows)
        elif kind == "signal":
            sig = signal_number(frame.get("signal"))
            group = self._foreground_group()
            if sig is not None and group is not None:
                try:
                    os.killpg(group, sig)
                except OSError:
                    pass

    def _write(self, data: bytes) -> None:
        self.to_shell += data
        self._flush()

    def _flush(self) -> None:
        loop = asyncio.get_running_loop()
        try:
            while self.to_shell:
                n = os.write(self.master, self.to_shell)
                self.to_shell = self.to_shell[n:]
        except BlockingIOError:
            loop.add_writer(self.master, self._flush)
            return
        except OSError:
            self.to_shell = b""
        loop.remove_writer(self.master)

    def hang_up(self) -> None:
        """The connection is gone, or the shell ended: a hangup, as when a terminal window closes.
        The shell and the terminal's foreground job get SIGHUP; what was started to outlive the
        terminal (nohup, disown, setsid) runs on as the sandbox's own, until the sandbox stops."""
        if self.proc is None or self.proc.returncode is not None:
            return
        groups = {self.proc.pid}
        foreground = self._foreground_group()
        if foreground is not None:
            groups.add(foreground)
        for group in groups:
            for sig in (signal.SIGHUP, signal.SIGCONT):
                try:
                    os.killpg(group, sig)
                except OSError:
                    pass

    def _foreground_group(self) -> int | None:
        """The terminal's foreground process group. A terminal whose shell never took it, or whose
        shell has ended, has none (0), and killpg(0) would signal the service's own group, and
        whatever started the service with it."""
        try:
            group = os.tcgetpgrp(self.master)
        except OSError:
            return None
        return group if group > 0 and group != os.getpgrp() else None

    def _kill_shell(self) -> None:
        """A shell that ignores the hangup."""
        if self.proc.returncode is None:
            self.killed = True
            try:
                os.kill(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass

    def kill(self) -> None:
        """The sandbox stops: everything the terminal started goes."""
        if self.proc is None or self.killed:
            return
        self.killed = self.proc.returncode is None
        reaper.kill_all({self.proc.pid}, set())
        self.box.service.guardian.drop_session(self.proc.pid)
        self.box.sessions.discard(self.proc.pid)
