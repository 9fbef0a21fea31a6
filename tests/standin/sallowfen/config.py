"""Where the stand-in keeps its files, and its fault switches."""

import json
import os
from pathlib import Path

from .version import VERSION


def _home() -> Path:
    return Path(os.environ.get("HOME") or os.path.expanduser("~"))


def _xdg(name: str, fallback: str) -> Path:
    value = os.environ.get(name, "")
    # A relative XDG value is ignored, as the XDG rules say.
    if value and os.path.isabs(value):
        return Path(value)
    return _home() / fallback


def client_json_path() -> Path:
    """The file the desktop's credentials one-liner reads first."""
    explicit = os.environ.get("SALLOWFEN_CONFIG", "")
    if explicit:
        return Path(explicit)
    return _xdg("XDG_CONFIG_HOME", ".config") / "sallowfen" / "client.json"


def pid_path() -> Path:
    return client_json_path().parent / "up.pid"


def state_dir() -> Path:
    return _xdg("XDG_DATA_HOME", ".local/share") / "sallowfen-standin"


def switches_path() -> Path:
    return _home() / ".sallowfen-standin" / "switches.json"


def request_log_path() -> Path:
    return _home() / ".sallowfen-standin" / "requests.log"


def requests_log_path() -> Path:
    return _home() / ".sallowfen-standin" / "requests.jsonl"


def switches() -> dict:
    """Read afresh on every use, so a test can flip them while the service runs."""
    try:
        data = json.loads(switches_path().read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return {}
    return data if isinstance(data, dict) else {}


def switch(name: str, default=None):
    return switches().get(name, default)


def reported_version() -> str:
    forced = switch("version")
    if isinstance(forced, str) and forced:
        return forced
    return os.environ.get("SALLOWFEN_STANDIN_VERSION") or VERSION


def write_private_file(path: Path, text: str) -> None:
    """Write atomically with mode 0600: a reader never sees half a file."""
    path.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    try:
        os.fchmod(fd, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            fd = -1
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        if fd >= 0:
            os.close(fd)
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
