"""`up` and `upgrade`: serve in the foreground until a signal, leaving nothing behind."""

import asyncio
import json
import logging
import os
import secrets
import signal
import socket
import sys
import time

from aiohttp import web

from . import config, reaper
from .api import make_app
from .netns import Namespaces
from .sandboxes import Service


def say(line: str) -> None:
    print(line, flush=True)


def _read_pid() -> int | None:
    try:
        return int(config.pid_path().read_text().strip())
    except (OSError, ValueError):
        return None


def _cmdline(pid: int) -> list[str]:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def is_standin(pid: int) -> bool:
    """Only a process that is visibly this tool serving may be stopped by `upgrade`."""
    if pid <= 1 or pid == os.getpid():
        return False
    args = _cmdline(pid)
    return any("sallowfen" in a for a in args) and any(a in ("up", "upgrade") for a in args)


def _gone(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return True
    return stat[stat.rfind(b")") + 2:stat.rfind(b")") + 3] in (b"Z", b"X")


def running_instance() -> int | None:
    pid = _read_pid()
    return pid if pid is not None and not _gone(pid) and is_standin(pid) else None


def stop_instance(pid: int, wait: float = 10.0) -> bool:
    for sig, limit in ((signal.SIGTERM, wait), (signal.SIGKILL, 5.0)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return True
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if _gone(pid):
                return True
            time.sleep(0.05)
    return _gone(pid)


def _remove_pid_file() -> None:
    if _read_pid() == os.getpid():
        try:
            config.pid_path().unlink()
        except OSError:
            pass


def _wait_for_signal() -> None:
    stop = {"now": False}

    def handler(signum, frame):
        stop["now"] = True

    signal.signal(signal.SIGTERM, handler)
    signal.signal(signal.SIGINT, handler)
    while not stop["now"]:
        signal.pause()


async def serve(guardian_fd: int) -> None:
    loop = asyncio.get_running_loop()
    ns = Namespaces()
    service = Service(ns, reaper.Guardian(guardian_fd), secrets.token_urlsafe(32))
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    service.base_url = f"http://127.0.0.1:{sock.getsockname()[1]}"
    service.load()
    runner = web.AppRunner(make_app(service), handle_signals=False, access_log=None)
    await runner.setup()
    site = web.SockSite(runner, sock, shutdown_timeout=1.0)
    await site.start()

    stopping = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stopping.set)

    config.write_private_file(config.client_json_path(),
                              json.dumps({"url": service.base_url + config.switch("client_url_suffix", ""),
                                          "key": service.key}) + "\n")
    say(f"sallowfen {config.reported_version()} is listening on {service.base_url}")
    say(f"credentials: {config.client_json_path()}")
    say(f"sandboxes: {service.sandboxes_dir}")
    say(f"isolation: {'netns' if ns.available else 'host'} ({ns.reason})")

    await stopping.wait()
    say("sallowfen is stopping")
    await service.shutdown()
    await runner.cleanup()
    service.guardian.close()


def up() -> int:
    faults = config.switches()
    exit_fault = faults.get("up_exit")
    if isinstance(exit_fault, dict):
        for i in range(1, int(exit_fault.get("lines", 0)) + 1):
            sys.stdout.write(f"line {i}\r\n")
        sys.stdout.flush()
        return int(exit_fault.get("code", 1))

    other = running_instance()
    if other is not None:
        print(f"sallowfen is already running (pid {other}); use `sallowfen upgrade` to replace it", file=sys.stderr)
        return 1
    config.write_private_file(config.pid_path(), f"{os.getpid()}\n")
    try:
        if faults.get("up_never_answers"):
            say("sallowfen is starting")
            _wait_for_signal()
            return 0
        logging.basicConfig(level=logging.INFO, stream=sys.stderr, format="%(levelname)s %(message)s")
        logging.getLogger("aiohttp").setLevel(logging.WARNING)
        guardian_fd = reaper.start_guardian()
        asyncio.run(serve(guardian_fd))
        return 0
    finally:
        _remove_pid_file()


def upgrade() -> int:
    pid = running_instance()
    if pid is not None:
        say(f"stopping the running sallowfen (pid {pid})")
        if not stop_instance(pid):
            print(f"sallowfen (pid {pid}) did not stop", file=sys.stderr)
            return 1
    return up()
