"""The command line: --version, up, upgrade, doctor [--json], mcp."""

import importlib.util
import os
import sys
import zipfile

from . import config

USAGE = """usage: sallowfen COMMAND
  --version        print the version
  up               serve on loopback until stopped; writes client.json
  upgrade          stop a running `up`, then serve as `up` does
  doctor [--json]  what this machine can run
  mcp              an MCP server on standard input and output
"""


def _with_aiohttp() -> None:
    """Serving needs aiohttp; when the python3 found first on PATH lacks it (a pyenv, a venv),
    run again under the system's python3, which is where Debian puts python3-aiohttp."""
    system = "/usr/bin/python3"
    if importlib.util.find_spec("aiohttp") is not None or sys.executable == system or not os.path.exists(system):
        return
    me = sys.argv[0]
    args = [me] if zipfile.is_zipfile(me) else ["-m", __package__]
    os.execv(system, [system, *args, *sys.argv[1:]])


def main(argv: list[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else argv
    command = args[0] if args else ""
    if command in ("--version", "-V", "version"):
        print(f"sallowfen {config.reported_version()}")
        return 0
    # Imported late: --version, doctor and mcp must work without aiohttp.
    if command == "up":
        _with_aiohttp()
        from .server import up

        return up()
    if command == "upgrade":
        _with_aiohttp()
        from .server import upgrade

        return upgrade()
    if command == "doctor":
        from .doctor import main as doctor

        return doctor("--json" in args[1:])
    if command == "mcp":
        from .mcp import main as mcp

        return mcp()
    if command in ("-h", "--help", "help"):
        sys.stdout.write(USAGE)
        return 0
    sys.stderr.write(USAGE)
    return 2
