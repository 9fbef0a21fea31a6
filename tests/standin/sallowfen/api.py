"""HTTP routing: the service API under /v1/, the sandbox agent under /_sallowfen/, echo paths."""

import asyncio
import base64
import hmac
import json
import logging
import time
from functools import partial

from aiohttp import web
from yarl import URL

from . import config, previews
from .common import ApiError, check_id
from .processes import parse_command, parse_timeout, wait_ready
from .sandboxes import TEMPLATES, TRANSITIONS, Sandbox, Service
from .terminal import Terminal, signal_number

log = logging.getLogger("sallowfen")
NDJSON = "application/x-ndjson"
TOKEN_PROTOCOL = "sallowfen-token."

_REASON_CODES = {400: "bad_request", 401: "unauthorized", 404: "not_found", 405: "method_not_allowed",
                 413: "too_large"}


@web.middleware
async def request_log(request: web.Request, handler):
    """With the request_log switch, each request's method and path as received, one a line."""
    if config.switch("request_log"):
        with open(config.request_log_path(), "a", encoding="utf-8") as log_file:
            log_file.write(f"{request.method} {request.raw_path}\n")
    # With the log_requests switch, one JSON line per request: what arrived, before any rule.
    if config.switch("log_requests"):
        line = {"method": request.method, "path": request.raw_path,
                "authorization": request.headers.getall("authorization", [])}
        with open(config.requests_log_path(), "a", encoding="utf-8") as log_file:
            log_file.write(json.dumps(line) + "\n")
    return await handler(request)


@web.middleware
async def error_bodies(request: web.Request, handler):
    try:
        return await handler(request)
    except ApiError as e:
        return web.json_response(e.body(), status=e.status)
    except web.HTTPException as e:
        if e.status < 400:
            raise
        body = ApiError(e.status, _REASON_CODES.get(e.status, "http_error"), e.reason,
                        {"method": request.method, "path": request.path}).body()
        headers = {"Allow": e.headers["Allow"]} if "Allow" in e.headers else None
        return web.json_response(body, status=e.status, headers=headers)
    except (asyncio.CancelledError, ConnectionError):
        raise
    except Exception as e:  # a bug must not take the service down; it answers 500 and logs
        log.exception("%s %s failed", request.method, request.path)
        return web.json_response(ApiError(500, "internal", f"{type(e).__name__}: {e}").body(), status=500)


def remove_dot_segments(path: str) -> str:
    """RFC 3986 dot-segment removal; "%2e" counts as a dot, as most servers treat it."""
    out: list[str] = []
    segments = path.split("/")
    for i, seg in enumerate(segments):
        plain = seg.replace("%2e", ".").replace("%2E", ".")
        last = i == len(segments) - 1
        if plain == ".":
            if last:
                out.append("")
        elif plain == "..":
            if len(out) > 1:
                out.pop()
            if last:
                out.append("")
        else:
            out.append(seg)
    result = "/".join(out)
    return result if result.startswith("/") else "/" + result


@web.middleware
async def dot_segments(request: web.Request, handler):
    """Resolve "." and ".." before routing and before the key check, as a real server would,
    so a client that sends such a path learns exactly which resource it reached."""
    raw, sep, query = request.raw_path.partition("?")
    normalized = remove_dot_segments(raw)
    if normalized == raw:
        return await handler(request)
    rewritten = request.clone(rel_url=URL(normalized + sep + query, encoded=True))
    match = await request.app.router.resolve(rewritten)
    match.add_app(request.app)
    rewritten._match_info = match
    rewritten["received_path"] = raw
    # The chain below mirrors the middleware list of make_app after this one.
    return await error_bodies(rewritten, partial(service_key, handler=match.handler))


def _bearer(request: web.Request) -> str | None:
    value = request.headers.get("authorization", "")
    scheme, _, credential = value.partition(" ")
    return credential.strip() if scheme.lower() == "bearer" and credential.strip() else None


@web.middleware
async def service_key(request: web.Request, handler):
    if request.path.startswith("/v1/") or request.raw_path.startswith("/v1/"):
        given = _bearer(request)
        key = request.app["service"].key
        if given is None or not hmac.compare_digest(given.encode(), key.encode()):
            raise ApiError(401, "unauthorized", "missing or wrong bearer key")
    return await handler(request)


async def json_body(request: web.Request) -> dict:
    raw = await request.read()
    if not raw.strip():
        return {}
    try:
        body = json.loads(raw)
    except ValueError as e:
        raise ApiError(400, "bad_json", f"the body is not JSON: {e}")
    if not isinstance(body, dict):
        raise ApiError(400, "bad_json", "the body is a JSON object")
    return body


async def ndjson(request: web.Request, items) -> web.StreamResponse:
    response = web.StreamResponse(headers={"content-type": NDJSON, "cache-control": "no-store"})
    await response.prepare(request)
    try:
        async for item in items:
            await response.write((json.dumps(item) + "\n").encode())
        await response.write_eof()
    except ConnectionError:
        pass
    return response


def _flag(request: web.Request, name: str, default: bool) -> bool:
    value = request.query.get(name)
    return default if value is None else value.lower() not in ("0", "false", "no")


def _service(request: web.Request) -> Service:
    return request.app["service"]


def _box(request: web.Request) -> Sandbox:
    return _service(request).get(request.match_info["id"])


# Requests still being answered, by kind, so a test can see which connections a client keeps open.
OPEN_KINDS = ("list", "terminal", "events", "metrics", "echo")


class _Tracked:
    def __init__(self, request: web.Request, kind: str) -> None:
        self.requests = request.app["open"][kind]
        self.request = request

    def __enter__(self):
        self.requests[id(self.request)] = self.request

    def __exit__(self, *exc):
        self.requests.pop(id(self.request), None)


async def open_requests(request: web.Request) -> web.Response:
    """How many requests of each kind are open: begun, not answered to their end, client still there."""
    def alive(r: web.Request) -> bool:
        return r.transport is not None and not r.transport.is_closing()
    return web.json_response({kind: sum(1 for r in request.app["open"][kind].values() if alive(r)) for kind in OPEN_KINDS})


# service API

async def project(request: web.Request) -> web.Response:
    service = _service(request)
    wait = config.switch("slow_ready")
    if isinstance(wait, (int, float)) and time.monotonic() - service.started < wait:
        raise ApiError(503, "not_ready", "sallowfen is still starting")
    return web.json_response({"id": "local", "name": "sallowfen", "version": config.reported_version(),
                              "sandboxes": len(service.sandboxes),
                              "isolation": "netns" if service.ns.available else "host"})


async def list_sandboxes(request: web.Request) -> web.Response:
    with _Tracked(request, "list"):
        while config.switch("list_hangs"):
            await asyncio.sleep(0.1)
    failing = config.switch("list_fails")
    if isinstance(failing, str):
        raise ApiError(500, "list_failed", failing)
    boxes = sorted(_service(request).sandboxes.values(), key=lambda b: b.created, reverse=True)
    views = [b.view() for b in boxes if b.state != "deleting"]
    if config.switch("duplicate_views"):
        views = [v for view in views for v in (view, {**view, "state": "stopped"})]
    return web.json_response({"sandboxes": views})


async def create_sandbox(request: web.Request) -> web.Response:
    body = await json_body(request)
    refusal = config.switch("create_refused")
    if isinstance(refusal, str):
        raise ApiError(409, "create_refused", refusal)
    key = request.headers.get("idempotency-key") or None
    box, created = await _service(request).create(body, key)
    view = box.view()
    if config.switch("wait_answers_504"):
        view["state"] = "creating"
    return web.json_response(view, status=201 if created else 200)


async def get_sandbox(request: web.Request) -> web.Response:
    if config.switch("wait_answers_504"):
        raise ApiError(504, "gateway_timeout", "the wait_answers_504 switch is on")
    return web.json_response(_box(request).view())


async def delete_sandbox(request: web.Request) -> web.Response:
    box = _box(request)
    if config.switch("delete_fails"):
        raise ApiError(500, "delete_failed", "the delete_fails switch is on", {"sandboxId": box.id})
    await _service(request).delete(box)
    return web.json_response({"id": box.id, "deleted": True})


async def lifecycle(request: web.Request) -> web.Response:
    action = request.match_info["action"]
    if action not in TRANSITIONS:
        raise ApiError(404, "not_found", f"no sandbox action {action}")
    if config.switch("lifecycle_refused"):
        raise ApiError(409, "refused", f"the lifecycle_refused switch is on; no {action}", {"action": action})
    box = await _service(request).transition(_box(request), action)
    return web.json_response({"sandbox": box.view()})


async def take_snapshot(request: web.Request) -> web.Response:
    box = _box(request)
    if box.state not in ("running", "sleeping", "stopped", "resting"):
        raise ApiError(409, "invalid_state", f"sandbox {box.id} is {box.state}", {"state": box.state})
    return web.json_response(await _service(request).snapshot(box), status=201)


async def list_snapshots(request: web.Request) -> web.Response:
    snaps = _service(request).snapshots.values()
    if "id" in request.match_info:
        box = _box(request)
        snaps = [s for s in snaps if s["sandboxId"] == box.id]
    return web.json_response({"snapshots": list(snaps)})


async def delete_snapshot(request: web.Request) -> web.Response:
    snap_id = request.match_info["snap"]
    await _service(request).delete_snapshot(snap_id)
    return web.json_response({"id": snap_id, "deleted": True})


async def endpoints(request: web.Request) -> web.Response:
    listed = _box(request).endpoints()
    # The answer read now and sent later: what is exposed meanwhile arrives before it.
    while config.switch("endpoints_held"):
        await asyncio.sleep(0.1)
    return web.json_response({"endpoints": listed})


async def templates(request: web.Request) -> web.Response:
    if config.switch("templates_fail"):
        raise ApiError(500, "templates_failed", "the templates_fail switch is on")
    return web.json_response({"templates": [
        {"name": name, "description": t["description"], **({"preview": t["preview"]} if "preview" in t else {})}
        for name, t in TEMPLATES.items()]})


async def events(request: web.Request) -> web.StreamResponse:
    box = _box(request)
    follow = _flag(request, "follow", False)
    since = request.query.get("since")
    if not _flag(request, "stream", False):
        return web.json_response({"events": [e async for e in box.events.follow(since, False)]})
    burst = config.switch("events_burst")
    if isinstance(burst, int) and burst > 0:
        for n in range(burst):
            box.events.add("standin.burst", {"n": n + 1})
    every = config.switch("event_every")
    ticker = None
    if follow and isinstance(every, (int, float)) and every > 0:
        ticker = asyncio.get_running_loop().create_task(_tick_events(box, every))
    try:
        with _Tracked(request, "events"):
            return await ndjson(request, box.events.follow(since, follow))
    finally:
        if ticker is not None:
            ticker.cancel()


async def _tick_events(box: Sandbox, every: float) -> None:
    """With the event_every switch, a followed event stream gets an event every so many seconds."""
    n = 0
    while True:
        await asyncio.sleep(every)
        n += 1
        box.events.add("standin.tick", {"n": n})


async def metrics_stream(request: web.Request) -> web.StreamResponse:
    service = _service(request)
    box = _box(request)
    follow = _flag(request, "follow", True)

    async def samples():
        box.metrics()  # the first CPU figure needs a starting point
        await asyncio.sleep(0.25)
        while service.sandboxes.get(box.id) is box:
            yield box.metrics()
            if not follow:
                return
            fast = config.switch("heartbeat")
            await asyncio.sleep(fast if isinstance(fast, (int, float)) and fast > 0 else service.heartbeat)

    with _Tracked(request, "metrics"):
        return await ndjson(request, samples())


async def sandbox_token(request: web.Request) -> web.Response:
    box = _box(request)
    if config.switch("token_fails"):
        raise ApiError(500, "token_failed", "the token_fails switch is on", {"sandboxId": box.id})
    return web.json_response(_service(request).issue_token(box))


# sandbox agent

def _agent_box(request: web.Request, need_running: bool = True) -> Sandbox:
    token = _bearer(request)
    if token is None:
        for offered in request.headers.getall("sec-websocket-protocol", []):
            for proto in offered.split(","):
                proto = proto.strip()
                if proto.startswith(TOKEN_PROTOCOL):
                    token = proto[len(TOKEN_PROTOCOL):]
    if not token:
        raise ApiError(401, "unauthorized", "a sandbox token is needed (Bearer or the sallowfen-token. subprotocol)")
    box = _service(request).sandbox_for_token(token)
    if box is None:
        raise ApiError(401, "bad_token", "the sandbox token is unknown or expired")
    if need_running:
        box.require_running()
    return box


def _process(request: web.Request, box: Sandbox):
    pid = check_id(request.match_info["pid"], "process")
    proc = box.processes.get(pid)
    if proc is None:
        raise ApiError(404, "not_found", f"no process {pid} in sandbox {box.id}")
    return proc


async def health(request: web.Request) -> web.Response:
    box = _agent_box(request)
    return web.json_response({"ok": True, "sandboxId": box.id, "state": box.state})


async def list_processes(request: web.Request) -> web.Response:
    box = _agent_box(request, need_running=False)
    return web.json_response({"processes": [p.view() for p in box.processes.values()]})


async def start_process(request: web.Request) -> web.Response:
    box = _agent_box(request)
    body = await json_body(request)
    key = request.headers.get("idempotency-key") or None
    if key and key in box.process_keys:
        return web.json_response(box.processes[box.process_keys[key]].view())
    argv = parse_command(body.get("command"))
    timeout = parse_timeout(body.get("timeout"))
    env = body.get("env")
    if env is not None and not (isinstance(env, dict) and all(isinstance(v, str) for v in env.values())):
        raise ApiError(400, "bad_env", "env is an object of texts")
    proc = await box.spawn(argv, body.get("cwd"), timeout, env)
    if key:
        box.process_keys[key] = proc.id
    return web.json_response(proc.view(), status=201)


async def get_process(request: web.Request) -> web.Response:
    box = _agent_box(request, need_running=False)
    return web.json_response(_process(request, box).view())


async def kill_process(request: web.Request) -> web.Response:
    box = _agent_box(request, need_running=False)
    proc = _process(request, box)
    proc.kill()
    return web.json_response(proc.view())


async def signal_process(request: web.Request) -> web.Response:
    box = _agent_box(request, need_running=False)
    proc = _process(request, box)
    sig = signal_number((await json_body(request)).get("signal", "TERM"))
    if sig is None:
        raise ApiError(400, "bad_signal", "signal is a name such as TERM or INT")
    proc.kill(sig)
    return web.json_response(proc.view())


async def process_output(request: web.Request) -> web.StreamResponse:
    box = _agent_box(request, need_running=False)
    proc = _process(request, box)
    return await ndjson(request, proc.frames(_flag(request, "follow", True)))


async def process_ready(request: web.Request) -> web.Response:
    box = _agent_box(request)
    proc = _process(request, box)
    body = await json_body(request)
    if body.get("kind", "port") != "port":
        raise ApiError(400, "bad_kind", "only the readiness kind \"port\" is known")
    port = previews.parse_port(body)
    mode = body.get("mode", "tcp")
    if mode not in ("tcp", "http"):
        raise ApiError(400, "bad_mode", "mode is tcp or http")
    timeout = min(parse_timeout(body.get("timeout")) or 30.0, 600.0)
    await wait_ready(box, proc, port, mode, timeout)
    return web.json_response({"ready": True, "processId": proc.id, "port": port, "mode": mode})


async def expose_port(request: web.Request) -> web.Response:
    box = _agent_box(request)
    port = previews.parse_port(await json_body(request))
    if config.switch("expose_refused"):
        raise ApiError(409, "port_refused", f"the expose_refused switch is on; port {port} stays closed",
                       {"port": port})
    url = _service(request).expose(box, port)
    if config.switch("expose_without_url"):
        return web.json_response({"port": port})
    return web.json_response({"port": port, "url": url})


async def list_ports(request: web.Request) -> web.Response:
    box = _agent_box(request, need_running=False)
    return web.json_response({"ports": box.endpoints()})


async def terminal(request: web.Request) -> web.StreamResponse:
    box = _agent_box(request)
    if config.switch("terminal_refused"):
        raise ApiError(403, "terminal_refused", "the terminal_refused switch is on")
    protocols = () if config.switch("terminal_no_subprotocol") else ("sallowfen",)
    ws = web.WebSocketResponse(protocols=protocols, max_msg_size=8 * 1024 * 1024)
    await ws.prepare(request)
    try:
        with _Tracked(request, "terminal"):
            await Terminal(box, ws).run()
    except OSError as e:
        await ws.send_str(json.dumps({"type": "output", "stream": "stderr",
                                      "bytes": base64.b64encode(f"no shell: {e}\r\n".encode()).decode()}))
        await ws.close()
    return ws


# echo paths, for tests of the desktop's proxy

async def echo(request: web.Request) -> web.Response:
    body = await request.read()
    path, _, query = request.raw_path.partition("?")
    return web.json_response({
        "method": request.method,
        "path": request.get("received_path", path),
        "resolvedPath": path,
        "query": query,
        "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
        "body": base64.b64encode(body).decode(),
    })


def _int_query(request: web.Request, name: str, default: int, high: int) -> int:
    try:
        value = int(request.query.get(name, default))
    except ValueError:
        raise ApiError(400, "bad_query", f"{name} is a whole number")
    if not 0 <= value <= high:
        raise ApiError(400, "bad_query", f"{name} is from 0 to {high}")
    return value


_PATTERN = bytes(range(256)) * 4097  # byte i of a streamed body is i mod 256; room for 1 MiB chunks


async def echo_stream(request: web.Request) -> web.StreamResponse:
    """`bytes` of the pattern in pieces of `chunk`, `delay` ms apart, after `head_delay` ms with no answer at all
    and then `pause` ms with the head sent and no body yet."""
    total = _int_query(request, "bytes", 1 << 20, 1 << 34)
    chunk = max(1, _int_query(request, "chunk", 65536, 1 << 20))
    delay = _int_query(request, "delay", 0, 3600000) / 1000
    head_delay = _int_query(request, "head_delay", 0, 3600000) / 1000
    pause = _int_query(request, "pause", 0, 3600000) / 1000
    with _Tracked(request, "echo"):
        if head_delay:
            await asyncio.sleep(head_delay)
        # Readable by a page of any origin, so that a page can time a direct fetch against its proxy.
        response = web.StreamResponse(headers={"content-type": "application/octet-stream",
                                               "access-control-allow-origin": "*"})
        await response.prepare(request)
        if pause:
            await asyncio.sleep(pause)
        sent = 0
        while sent < total:
            n = min(chunk, total - sent)
            start = sent % 256
            await response.write(_PATTERN[start:start + n])
            sent += n
            if delay:
                await asyncio.sleep(delay)
        await response.write_eof()
        return response


async def echo_redirect(request: web.Request) -> web.Response:
    to = request.query.get("to", "/echo")
    code = _int_query(request, "code", 302, 399)
    if code not in (301, 302, 303, 307, 308):
        raise ApiError(400, "bad_query", "code is 301, 302, 303, 307 or 308")
    return web.Response(status=code, headers={"location": to})


async def echo_cut(request: web.Request) -> web.StreamResponse:
    total = max(2, _int_query(request, "bytes", 65536, 1 << 30))
    response = web.StreamResponse(headers={"content-type": "application/octet-stream"})
    response.content_length = total
    await response.prepare(request)
    await response.write(_PATTERN[:min(total // 2, len(_PATTERN))])
    await asyncio.sleep(0.05)
    request.transport.close()
    return response


async def echo_status(request: web.Request) -> web.Response:
    code = _int_query(request, "code", 500, 599)
    if code < 200:
        raise ApiError(400, "bad_query", "code is from 200 to 599")
    if code < 300 or code in (304,):
        return web.Response(status=code)
    return web.json_response(ApiError(code, "echo_status", f"asked for {code}").body(), status=code)


def make_app(service: Service) -> web.Application:
    app = web.Application(middlewares=[request_log, dot_segments, error_bodies, service_key], client_max_size=64 * 1024 * 1024)
    app["service"] = service
    app["open"] = {kind: {} for kind in OPEN_KINDS}
    r = app.router
    r.add_get("/standin/open", open_requests)
    r.add_get("/v1/project", project)
    r.add_get("/v1/sandboxes", list_sandboxes)
    r.add_post("/v1/sandboxes", create_sandbox)
    r.add_get("/v1/sandboxes/{id}", get_sandbox)
    r.add_delete("/v1/sandboxes/{id}", delete_sandbox)
    r.add_post("/v1/sandboxes/{id}/token", sandbox_token)
    r.add_get("/v1/sandboxes/{id}/snapshots", list_snapshots)
    r.add_post("/v1/sandboxes/{id}/snapshots", take_snapshot)
    r.add_get("/v1/sandboxes/{id}/endpoints", endpoints)
    r.add_get("/v1/sandboxes/{id}/events", events)
    r.add_get("/v1/sandboxes/{id}/metrics/stream", metrics_stream)
    r.add_post("/v1/sandboxes/{id}/{action}", lifecycle)
    r.add_get("/v1/snapshots", list_snapshots)
    r.add_delete("/v1/snapshots/{snap}", delete_snapshot)
    r.add_get("/v1/templates", templates)
    for prefix in ("/v1/echo", "/echo"):
        r.add_route("*", prefix, echo)
        r.add_route("*", prefix + "/stream", echo_stream)
        r.add_get(prefix + "/redirect", echo_redirect)
        r.add_get(prefix + "/cut", echo_cut)
        r.add_route("*", prefix + "/status", echo_status)
    r.add_get("/_sallowfen/health", health)
    r.add_get("/_sallowfen/processes", list_processes)
    r.add_post("/_sallowfen/processes", start_process)
    r.add_get("/_sallowfen/processes/{pid}", get_process)
    r.add_delete("/_sallowfen/processes/{pid}", kill_process)
    r.add_get("/_sallowfen/processes/{pid}/output", process_output)
    r.add_post("/_sallowfen/processes/{pid}/ready", process_ready)
    r.add_post("/_sallowfen/processes/{pid}/signal", signal_process)
    r.add_get("/_sallowfen/ports", list_ports)
    r.add_post("/_sallowfen/ports", expose_port)
    r.add_get("/_sallowfen/terminal", terminal)
    r.add_route("*", "/_sallowfen/preview/{pvid}", previews.proxy)
    r.add_route("*", "/_sallowfen/preview/{pvid}/{tail:.*}", previews.proxy)
    return app
