"""`doctor`: what this machine can run, as tiers the machine page shows."""

import json
import os
import platform
import pty
import shutil
import sys

from . import config, netns


def _pty_works() -> tuple[bool, str]:
    try:
        master, slave = pty.openpty()
    except OSError as e:
        return False, f"no pseudo-terminal: {e.strerror}"
    os.close(master)
    os.close(slave)
    return True, "pseudo-terminals open"


def report() -> dict:
    ns_ok, ns_why = netns.can_unshare_in_child()
    pty_ok, pty_why = _pty_works()
    python = shutil.which("python3")
    kvm = os.path.exists("/dev/kvm")
    return {
        "version": config.reported_version(),
        "machine": {
            "os": platform.system().lower(),
            "arch": platform.machine(),
            "kernel": platform.release(),
            "root": os.geteuid() == 0,
        },
        "tiers": {
            "host": {
                "on": True,
                "reason": "sandboxes run as your processes, each in its own folder and session",
                "action": "",
            },
            "netns": {
                "on": ns_ok,
                "reason": ns_why,
                "action": "" if ns_ok else "run `sallowfen up` as root on a kernel with network namespaces",
            },
            "microvm": {
                "on": False,
                "reason": ("/dev/kvm is present, but this build starts no virtual machines" if kvm
                           else "/dev/kvm is missing"),
                "action": "",
            },
        },
        "capabilities": {
            "terminal": {"available": pty_ok, "evidence": pty_why},
            "python3": {"available": python is not None, "evidence": python or "python3 is not on PATH"},
        },
    }


def main(as_json: bool) -> int:
    data = report()
    if config.switch("doctor_text"):
        print("sallowfen doctor: looking at this machine")
    if as_json:
        print(json.dumps(config.switch("doctor_json", data), indent=2))
        return 0
    print(f"sallowfen {data['version']} on {data['machine']['os']} {data['machine']['arch']}")
    for name, tier in data["tiers"].items():
        print(f"  {name:8} {'on ' if tier['on'] else 'off'}  {tier['reason']}")
    sys.stdout.flush()
    return 0
