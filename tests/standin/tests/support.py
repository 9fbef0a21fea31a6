"""Running the stand-in tool in a temporary HOME, with bounded waits."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

STANDIN_DIR = Path(__file__).resolve().parent.parent
# How long a test waits for what must happen. Only a broken test waits this long; a busy machine
# (load 30 and more) takes many times what an idle one does.
PATIENCE = 120.0


def wait_for(predicate, timeout: float, what: str, interval: float = 0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def pid_alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(b")") + 2:stat.rfind(b")") + 3] not in (b"Z", b"X")


class TempHome:
    """A HOME with its own XDG folders; every process the tool starts inherits it."""

    def __init__(self, **extra_env: str) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="sallowfen-standin-"))
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "SALLOWFEN_"))}
        self.env.update({
            "HOME": str(self.root),
            "XDG_CONFIG_HOME": str(self.root / ".config"),
            "XDG_DATA_HOME": str(self.root / ".local/share"),
            "XDG_STATE_HOME": str(self.root / ".local/state"),
            "XDG_CACHE_HOME": str(self.root / ".cache"),
            "PYTHONPATH": os.pathsep.join(filter(None, [str(STANDIN_DIR), os.environ.get("PYTHONPATH")])),
            "SALLOWFEN_STANDIN_HEARTBEAT": "0.2",
            **extra_env,
        })
        self.procs: list[subprocess.Popen] = []

    @property
    def client_json(self) -> Path:
        return self.root / ".config/sallowfen/client.json"

    @property
    def pid_file(self) -> Path:
        return self.root / ".config/sallowfen/up.pid"

    @property
    def sandboxes_dir(self) -> Path:
        return self.root / ".local/share/sallowfen-standin/sandboxes"

    def set_switches(self, switches: dict) -> None:
        path = self.root / ".sallowfen-standin/switches.json"
        path.parent.mkdir(exist_ok=True)
        tmp = path.with_suffix(".tmp")
        tmp.write_text(json.dumps(switches))
        os.replace(tmp, path)

    def run(self, *args: str, stdin: str = "", timeout: float = PATIENCE, env: dict | None = None):
        return subprocess.run([sys.executable, "-m", "sallowfen", *args], input=stdin, capture_output=True,
                              text=True, env={**self.env, **(env or {})}, timeout=timeout)

    def launch(self, *args: str) -> subprocess.Popen:
        log = open(self.root / f"{args[0]}-{len(self.procs)}.log", "wb")
        proc = subprocess.Popen([sys.executable, "-m", "sallowfen", *args], stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, env=self.env, start_new_session=True)
        log.close()
        self.procs.append(proc)
        return proc

    def log_of(self, proc: subprocess.Popen) -> str:
        i = self.procs.index(proc)
        name = proc.args[3]
        return (self.root / f"{name}-{i}.log").read_bytes().decode(errors="replace")

    def credentials(self, timeout: float = PATIENCE, other_than: dict | None = None) -> dict:
        def read():
            try:
                data = json.loads(self.client_json.read_text())
            except (OSError, ValueError):
                return None
            return data if data != other_than else None

        return wait_for(read, timeout, "client.json")

    def stop(self, proc: subprocess.Popen, sig: int = signal.SIGTERM) -> int:
        if proc.poll() is None:
            proc.send_signal(sig)
        try:
            return proc.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(5)
            raise AssertionError("the tool did not stop on a signal")

    def leftovers(self) -> list[int]:
        """Processes other than the test itself that still run with this HOME."""
        marker = f"HOME={self.root}".encode()
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit() or int(name) == os.getpid():
                continue
            try:
                with open(f"/proc/{name}/environ", "rb") as f:
                    env = f.read().split(b"\0")
            except OSError:
                continue
            if marker in env and pid_alive(int(name)):
                found.append(int(name))
        return found

    def close(self) -> None:
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait(5)
        for pid in self.leftovers():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)
