"""Sandbox records, their life cycle, tokens, events and metrics."""

import asyncio
import json
import os
import secrets
import shutil
import signal
import socket
import stat
import string
import time
from pathlib import Path

from . import config, reaper
from .common import ApiError, check_id, iso
from .netns import Namespaces, inode_of, rx_bytes
from .processes import Notifier, Proc, sandbox_env

TOKEN_SECONDS = 900
MAX_EXEC_SECONDS = 3600
EVENTS_KEPT = 2000

_ALNUM = string.ascii_lowercase + string.digits

TEMPLATES = {
    "blank": {"description": "an empty folder"},
    "python-web": {
        "description": "a page served by python3 -m http.server on port 3000",
        "files": {"index.html": "<!doctype html><title>python-web</title><p>hello from a sallowfen template</p>\n"},
        "autostart": ["python3", "-m", "http.server", "3000"],
        "preview": {
            "port": 3000,
            "check": ["python3", "-c",
                      "import socket,time\n"
                      "end = time.monotonic() + 120\n"
                      "while True:\n"
                      "  try: socket.create_connection(('127.0.0.1',3000),1).close(); break\n"
                      "  except OSError:\n"
                      "    if time.monotonic() > end: raise SystemExit(1)\n"
                      "    time.sleep(0.1)\n"],
        },
    },
}

# Which life-cycle call each state allows, and the state it leads to.
TRANSITIONS = {
    "start": ({"stopped", "resting", "failed"}, "running"),
    "stop": ({"running", "sleeping"}, "stopped"),
    "sleep": ({"running"}, "sleeping"),
    "wake": ({"sleeping"}, "running"),
    "rest": ({"running", "sleeping", "stopped"}, "resting"),
}


def _random(n: int) -> str:
    return "".join(secrets.choice(_ALNUM) for _ in range(n))


def _node_id() -> str:
    try:
        return Path("/etc/machine-id").read_text().strip()[:16] or socket.gethostname()
    except OSError:
        return socket.gethostname()


class EventLog:
    _counter = 0
    _boot = _random(4)

    def __init__(self, sandbox_id: str) -> None:
        self.sandbox_id = sandbox_id
        self.items: list[dict] = []
        self.changed = Notifier()
        self.closed = False

    def add(self, kind: str, data=None) -> None:
        EventLog._counter += 1
        self.items.append({
            "id": f"ev-{EventLog._boot}-{EventLog._counter}",
            "at": iso(time.time()),
            "kind": kind,
            "sandboxId": self.sandbox_id,
            "data": data,
        })
        del self.items[:-EVENTS_KEPT]
        self.changed.notify()

    def close(self) -> None:
        self.closed = True
        self.changed.notify()

    async def follow(self, since: str | None, follow: bool):
        start = 0
        if since:
            for i, item in enumerate(self.items):
                if item["id"] == since:
                    start = i + 1
        sent_id = None
        pending = self.items[start:]
        while True:
            for item in pending:
                sent_id = item["id"]
                yield item
            if not follow or self.closed:
                return
            await self.changed.wait()
            ids = [i["id"] for i in self.items]
            pending = self.items[ids.index(sent_id) + 1:] if sent_id in ids else list(self.items)


class Sandbox:
    def __init__(self, service: "Service", sid: str, name: str, created: float, template: str | None) -> None:
        self.service = service
        self.id = sid
        self.name = name
        self.created = created
        self.template = template
        self.state = "creating"
        self.workdir = service.sandboxes_dir / sid
        self.netns_fd: int | None = None
        self.netns_inode: int | None = None
        self.processes: dict[str, Proc] = {}
        self.process_keys: dict[str, str] = {}
        self.terminals: set = set()
        self.ports: dict[int, str] = {}
        self.sessions: set[int] = set()
        self.events = EventLog(sid)
        self.cpu_seen: tuple[float, int] | None = None

    # isolation

    def make_namespace(self) -> None:
        if not self.service.ns.available:
            return
        self.netns_fd = self.service.ns.create()
        self.netns_inode = inode_of(self.netns_fd)
        self.service.guardian.add_namespace(self.netns_inode)

    def drop_namespace(self) -> None:
        if self.netns_fd is not None:
            self.service.guardian.drop_namespace(self.netns_inode)
            os.close(self.netns_fd)
            self.netns_fd = None

    @property
    def isolation(self) -> str:
        return "netns" if self.netns_fd is not None else "host"

    async def open_connection(self, port: int):
        sock = self.service.ns.socket(self.netns_fd)
        try:
            await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", port))
        except BaseException:
            sock.close()
            raise
        return await asyncio.open_connection(sock=sock)

    # processes

    def adopt_session(self, sid: int) -> None:
        self.sessions.add(sid)
        self.service.guardian.add_session(sid)
        self.service.guardian.add_marker(self.id)

    def _namespaces(self) -> set[int]:
        return {self.netns_inode} if self.netns_inode else set()

    def member_pids(self) -> list[int]:
        """Every process of the sandbox: its children's sessions, its namespace, and whatever
        carries its marker (what left a session where there is no namespace)."""
        live: set[int] = set()
        pids = reaper.members(self.sessions, self._namespaces(), {reaper.marker(self.id)}, live)
        # A session whose processes are all gone is forgotten, so that its number cannot name
        # another program's session once the process ids come round again.
        for sid in self.sessions - live:
            self.sessions.discard(sid)
            self.service.guardian.drop_session(sid)
        return pids

    def kill_everything(self) -> None:
        for term in list(self.terminals):
            term.kill()
        for proc in self.processes.values():
            proc.kill()
        reaper.kill_all(self.sessions, self._namespaces(), {reaper.marker(self.id)})
        for sid in self.sessions:
            self.service.guardian.drop_session(sid)
        self.service.guardian.drop_marker(self.id)
        self.sessions.clear()

    async def spawn(self, argv: list[str], cwd: str | None = None, timeout: float | None = None,
                    env: dict | None = None) -> Proc:
        self.require_running()
        proc = Proc(self, argv, self.resolve_cwd(cwd), timeout)
        full_env = sandbox_env(self.id, proc.cwd)
        if env:
            full_env.update(env)
        try:
            await proc.start(full_env)
        except OSError as e:
            raise ApiError(422, "spawn_failed", f"cannot start {argv[0]}: {e.strerror}", {"command": argv})
        self.processes[proc.id] = proc
        self.events.add("process.started", {"processId": proc.id, "command": argv, "pid": proc.pid})
        return proc

    def resolve_cwd(self, cwd: str | None) -> str:
        root = os.path.realpath(self.workdir)
        if not cwd:
            return root
        if not isinstance(cwd, str):
            raise ApiError(400, "bad_cwd", "cwd is a text")
        path = os.path.realpath(os.path.join(root, cwd))
        if path != root and not path.startswith(root + os.sep):
            raise ApiError(400, "bad_cwd", "cwd must lie inside the sandbox's folder", {"cwd": cwd, "workdir": root})
        if not os.path.isdir(path):
            raise ApiError(400, "bad_cwd", "cwd is not a folder", {"cwd": cwd})
        return path

    def require_running(self) -> None:
        if self.state != "running":
            raise ApiError(409, "not_running", f"sandbox {self.id} is {self.state}", {"state": self.state})

    # views

    def endpoints(self) -> list[dict]:
        return [{"port": port, "url": self.service.preview_url(pvid)} for port, pvid in sorted(self.ports.items())]

    def view(self) -> dict:
        v = {
            "id": self.id,
            "name": self.name,
            "state": self.state,
            "isolation": self.isolation,
            "createdAt": iso(self.created),
            "node": self.service.node,
            "guarantees": {
                "own-folder": True,
                "own-network": self.netns_fd is not None,
                "killed-on-delete": True,
            },
            "endpoints": self.endpoints(),
            "workdir": str(self.workdir),
            "template": self.template,
        }
        preview = TEMPLATES.get(self.template or "", {}).get("preview")
        if preview:
            v["templatePreview"] = preview
        return v

    def metrics(self) -> dict:
        now = time.time()
        pids = self.member_pids()
        ticks, rss = reaper.cpu_and_memory(pids)
        cores = 0.0
        if self.cpu_seen is not None:
            then, old_ticks = self.cpu_seen
            if now > then:
                cores = max(0, ticks - old_ticks) / os.sysconf("SC_CLK_TCK") / (now - then)
        self.cpu_seen = (now, ticks)
        sample = {
            "at": iso(now),
            "cpuCores": round(cores, 4),
            "memoryBytes": rss,
            "dataUsedBytes": folder_bytes(self.workdir),
            "processes": len(pids),
        }
        net = self.service.ns.read_proc_net_dev(self.netns_fd)
        if net is not None:
            sample["networkRxBytes"] = rx_bytes(net)
        return {"at": sample["at"], "sandboxId": self.id, "metrics": sample}


def _special_files(folder: str, names: list[str]) -> set[str]:
    """Sockets and FIFOs are left out of a snapshot: they cannot be copied, and would fail it."""
    skip = set()
    for name in names:
        try:
            mode = os.lstat(os.path.join(folder, name)).st_mode
        except OSError:
            skip.add(name)
            continue
        if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode) or stat.S_ISLNK(mode)):
            skip.add(name)
    return skip


def folder_bytes(root: Path, limit: int = 200_000) -> int:
    total = 0
    seen = 0
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + dirnames:
            seen += 1
            if seen > limit:
                return total
            try:
                total += os.lstat(os.path.join(dirpath, name)).st_blocks * 512
            except OSError:
                pass
    return total


class Service:
    def __init__(self, ns: Namespaces, guardian: reaper.Guardian, key: str) -> None:
        self.ns = ns
        self.guardian = guardian
        self.key = key
        self.base_url = ""
        self.started = time.monotonic()
        self.node = _node_id()
        self.root = config.state_dir()
        self.sandboxes_dir = self.root / "sandboxes"
        self.snapshots_dir = self.root / "snapshots"
        self.sandboxes: dict[str, Sandbox] = {}
        self.snapshots: dict[str, dict] = {}
        self.create_keys: dict[str, str] = {}
        self.tokens: dict[str, tuple[str, float]] = {}
        self.previews: dict[str, tuple[str, int]] = {}
        self.heartbeat = float(os.environ.get("SALLOWFEN_STANDIN_HEARTBEAT", "2") or 2)
        self.sandboxes_dir.mkdir(parents=True, exist_ok=True, mode=0o700)
        self.snapshots_dir.mkdir(parents=True, exist_ok=True, mode=0o700)

    # persistence: records survive a restart (an upgrade), processes do not

    def save(self) -> None:
        records = [{"id": s.id, "name": s.name, "createdAt": s.created, "template": s.template,
                    "state": s.state} for s in self.sandboxes.values() if s.state != "deleting"]
        data = json.dumps({"sandboxes": records, "snapshots": list(self.snapshots.values())}, indent=1)
        tmp = self.root / f".state.{os.getpid()}.tmp"
        tmp.write_text(data, encoding="utf-8")
        os.replace(tmp, self.root / "state.json")

    def load(self) -> None:
        try:
            data = json.loads((self.root / "state.json").read_text(encoding="utf-8"))
        except (OSError, ValueError):
            return
        for snap in data.get("snapshots", []):
            if isinstance(snap, dict) and isinstance(snap.get("id"), str):
                self.snapshots[snap["id"]] = snap
        for rec in data.get("sandboxes", []):
            try:
                sid = check_id(rec["id"], "sandbox")
                box = Sandbox(self, sid, str(rec["name"]), float(rec["createdAt"]), rec.get("template"))
            except (ApiError, KeyError, TypeError, ValueError):
                continue
            if not box.workdir.is_dir():
                continue
            # The processes died with the previous service; a running sandbox comes back freshly booted.
            box.state = rec.get("state") if rec.get("state") in ("stopped", "resting", "failed") else "running"
            try:
                box.make_namespace()
            except OSError as e:
                box.state = "failed"
                box.events.add("sandbox.failed", {"reason": f"network namespace: {e.strerror}"})
            box.events.add("sandbox.restored", {"state": box.state})
            self.sandboxes[sid] = box

    # lookups

    def get(self, sid: str) -> Sandbox:
        check_id(sid, "sandbox")
        box = self.sandboxes.get(sid)
        if box is None or box.state == "deleting":
            raise ApiError(404, "not_found", f"no sandbox {sid}", {"id": sid})
        return box

    def preview_url(self, pvid: str) -> str:
        return f"{self.base_url}/_sallowfen/preview/{pvid}/"

    # life cycle

    async def create(self, body: dict, idempotency_key: str | None) -> tuple[Sandbox, bool]:
        if idempotency_key and idempotency_key in self.create_keys:
            existing = self.sandboxes.get(self.create_keys[idempotency_key])
            if existing is not None and existing.state != "deleting":
                return existing, False
        name = body.get("name")
        if name is None:
            name = "box-" + _random(4)
        if not isinstance(name, str) or not name or len(name) > 63 or name[0] == "-" or \
                any(c not in _ALNUM + "-" for c in name):
            raise ApiError(400, "bad_name", "name is 1 to 63 of a-z 0-9 and -, not starting with -", {"name": name})
        taken = next((b for b in self.sandboxes.values() if b.name == name and b.state != "deleting"), None)
        if taken is not None:
            raise ApiError(409, "name_taken", f"a sandbox named {name} exists already",
                           {"name": name, "id": taken.id})
        template = body.get("template")
        if template is not None and template not in TEMPLATES:
            raise ApiError(404, "unknown_template", f"no template {template}", {"templates": list(TEMPLATES)})
        snapshot = body.get("snapshot")
        if snapshot is not None:
            if not isinstance(snapshot, str) or check_id(snapshot, "snapshot") not in self.snapshots:
                raise ApiError(404, "not_found", f"no snapshot {snapshot}")
        sid = "sb-" + _random(10)
        created = max(time.time(), max((s.created + 0.001 for s in self.sandboxes.values()), default=0))
        box = Sandbox(self, sid, name, created, template)
        if snapshot is not None:
            await asyncio.get_running_loop().run_in_executor(
                None, lambda: shutil.copytree(self.snapshots_dir / snapshot, box.workdir, symlinks=True))
        else:
            box.workdir.mkdir(mode=0o755)
        for rel, text in TEMPLATES.get(template or "", {}).get("files", {}).items():
            (box.workdir / rel).write_text(text, encoding="utf-8")
        if idempotency_key:
            self.create_keys[idempotency_key] = sid
        self.sandboxes[sid] = box
        box.events.add("sandbox.created", {"name": name, "template": template, "snapshot": snapshot})
        # Booted before the answer: the page prepares a template's preview only on a running sandbox.
        await self._boot(box)
        return box, True

    async def _boot(self, box: Sandbox) -> None:
        if box.state not in ("creating", "starting"):
            return
        if config.switch("sandbox_fails"):
            box.state = "failed"
            box.events.add("sandbox.failed", {"reason": "the sandbox_fails switch is on"})
            self.save()
            return
        if self.ns.available and box.netns_fd is None:
            # Without its namespace a sandbox would quietly run on the host's network: fail instead.
            try:
                box.make_namespace()
            except OSError as e:
                box.state = "failed"
                box.events.add("sandbox.failed", {"reason": f"network namespace: {e.strerror}"})
                self.save()
                return
        box.state = "running"
        box.events.add("sandbox.running")
        self.save()
        autostart = TEMPLATES.get(box.template or "", {}).get("autostart")
        if autostart:
            try:
                await box.spawn(autostart)
            except ApiError as e:
                box.events.add("template.autostart-failed", {"message": e.message})

    async def transition(self, box: Sandbox, action: str) -> Sandbox:
        allowed, target = TRANSITIONS[action]
        if box.state == target:
            return box
        if box.state not in allowed:
            raise ApiError(409, "invalid_state", f"sandbox {box.id} is {box.state}; it cannot {action}",
                           {"state": box.state, "action": action})
        if action == "sleep":
            reaper.signal_all(box.member_pids(), signal.SIGSTOP)
        elif action == "wake":
            reaper.signal_all(box.member_pids(), signal.SIGCONT)
        elif action in ("stop", "rest"):
            box.kill_everything()
        box.events.add(f"sandbox.{action}")
        if action == "start":
            box.state = "starting"
            await self._boot(box)
        else:
            box.state = target
        self.save()
        return box

    async def delete(self, box: Sandbox) -> None:
        box.state = "deleting"
        self.revoke_tokens(box)
        for pvid in list(box.ports.values()):
            self.previews.pop(pvid, None)
        box.ports.clear()
        box.kill_everything()
        box.drop_namespace()
        box.events.close()
        self.sandboxes.pop(box.id, None)
        for key in [k for k, v in self.create_keys.items() if v == box.id]:
            del self.create_keys[key]
        workdir = box.workdir
        if workdir.parent == self.sandboxes_dir:
            await asyncio.get_running_loop().run_in_executor(None, shutil.rmtree, workdir, True)
        self.save()

    async def snapshot(self, box: Sandbox) -> dict:
        snap_id = "snap-" + _random(10)
        target = self.snapshots_dir / snap_id
        await asyncio.get_running_loop().run_in_executor(
            None, lambda: shutil.copytree(box.workdir, target, symlinks=True, ignore=_special_files))
        snap = {"id": snap_id, "sandboxId": box.id, "name": box.name, "createdAt": iso(time.time()),
                "state": "ready", "sizeBytes": folder_bytes(target)}
        self.snapshots[snap_id] = snap
        box.events.add("snapshot.created", {"snapshotId": snap_id})
        self.save()
        return snap

    async def delete_snapshot(self, snap_id: str) -> None:
        check_id(snap_id, "snapshot")
        if self.snapshots.pop(snap_id, None) is None:
            raise ApiError(404, "not_found", f"no snapshot {snap_id}")
        await asyncio.get_running_loop().run_in_executor(None, shutil.rmtree, self.snapshots_dir / snap_id, True)
        self.save()

    # tokens

    def issue_token(self, box: Sandbox) -> dict:
        now = time.time()
        self.tokens = {t: v for t, v in self.tokens.items() if v[1] > now}
        token = secrets.token_urlsafe(32)
        expires = now + TOKEN_SECONDS
        self.tokens[token] = (box.id, expires)
        return {"url": self.base_url, "token": token, "expiresAt": int(expires),
                "maxExecSeconds": MAX_EXEC_SECONDS, "sandboxId": box.id}

    def sandbox_for_token(self, token: str) -> Sandbox | None:
        entry = self.tokens.get(token)
        if entry is None or entry[1] <= time.time():
            return None
        box = self.sandboxes.get(entry[0])
        return box if box is not None and box.state != "deleting" else None

    def revoke_tokens(self, box: Sandbox) -> None:
        self.tokens = {t: v for t, v in self.tokens.items() if v[0] != box.id}

    # ports

    def expose(self, box: Sandbox, port: int) -> str:
        pvid = box.ports.get(port)
        if pvid is None:
            pvid = _random(12)
            box.ports[port] = pvid
            self.previews[pvid] = (box.id, port)
            box.events.add("port.exposed", {"port": port, "url": self.preview_url(pvid)})
        return self.preview_url(pvid)

    async def shutdown(self) -> None:
        for box in list(self.sandboxes.values()):
            box.kill_everything()
            box.events.close()
            box.drop_namespace()
        self.save()
