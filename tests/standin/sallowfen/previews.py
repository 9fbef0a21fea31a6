"""Exposed ports, served on the service's own origin under /_sallowfen/preview/<id>/.

The upstream connection is opened from a socket made inside the sandbox's network
namespace, so the proxy is a small HTTP/1.1 client of its own rather than a library
client that insists on creating its sockets itself.
"""

import asyncio

from aiohttp import web

from . import config
from .common import ApiError, check_id

HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailer",
              "trailers", "transfer-encoding", "upgrade", "host", "content-length"}
MAX_HEAD = 65536


async def _read_head(reader: asyncio.StreamReader) -> tuple[int, str, list[tuple[str, str]]]:
    head = await reader.readuntil(b"\r\n\r\n")
    if len(head) > MAX_HEAD:
        raise ValueError("response head too large")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    if len(parts) < 2 or not parts[0].startswith("HTTP/"):
        raise ValueError(f"not an HTTP answer: {lines[0][:80]!r}")
    headers = []
    for line in lines[1:]:
        if line:
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
    return int(parts[1]), parts[2] if len(parts) > 2 else "", headers


async def _body_chunks(reader: asyncio.StreamReader, headers: dict):
    if "chunked" in headers.get("transfer-encoding", "").lower():
        while True:
            size_line = await reader.readuntil(b"\r\n")
            size = int(size_line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                await reader.readuntil(b"\r\n")  # trailers are dropped
                return
            yield await reader.readexactly(size)
            await reader.readexactly(2)
    elif "content-length" in headers:
        left = int(headers["content-length"])
        while left > 0:
            data = await reader.read(min(left, 65536))
            if not data:
                raise ConnectionError("upstream closed mid-body")
            left -= len(data)
            yield data
    else:
        while True:
            data = await reader.read(65536)
            if not data:
                return
            yield data


def _error(status: int, code: str, message: str) -> web.Response:
    return web.json_response(ApiError(status, code, message).body(), status=status)


async def proxy(request: web.Request) -> web.StreamResponse:
    service = request.app["service"]
    pvid = check_id(request.match_info["pvid"], "preview")
    target = service.previews.get(pvid)
    if target is None:
        return _error(404, "not_found", f"no preview {pvid}")
    tail = request.match_info.get("tail")
    if tail is None:
        # Relative links of the page resolve against the folder, so the folder needs its slash.
        raise web.HTTPPermanentRedirect(f"{request.path}/" + (f"?{request.query_string}" if request.query_string else ""))
    if config.switch("preview_never_serves"):
        return _error(502, "preview_unavailable", "the preview_never_serves switch is on")
    box = service.sandboxes.get(target[0])
    port = target[1]
    if box is None or box.state != "running":
        return _error(502, "not_running", "the sandbox of this preview is not running")
    prefix = f"/_sallowfen/preview/{pvid}"
    raw = request.raw_path
    upstream_path = raw[len(prefix):] if raw.startswith(prefix + "/") else "/" + tail
    body = await request.read()
    try:
        reader, writer = await asyncio.wait_for(box.open_connection(port), 10)
    except (OSError, asyncio.TimeoutError) as e:
        return _error(502, "upstream_unreachable", f"nothing answers on port {port} in sandbox {box.id}: {e}")
    response = None
    try:
        lines = [f"{request.method} {upstream_path} HTTP/1.1", f"Host: 127.0.0.1:{port}", "Connection: close",
                 f"X-Forwarded-Prefix: {prefix}", f"X-Forwarded-Host: {request.host}"]
        for name, value in request.headers.items():
            if name.lower() not in HOP_BY_HOP:
                lines.append(f"{name}: {value}")
        if body or request.method in ("POST", "PUT", "PATCH"):
            lines.append(f"Content-Length: {len(body)}")
        writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        await writer.drain()
        status, reason, headers = await asyncio.wait_for(_read_head(reader), 60)
        lower = {k.lower(): v for k, v in headers}
        response = web.StreamResponse(status=status, reason=reason or None)
        for name, value in headers:
            if name.lower() in HOP_BY_HOP:
                continue
            if name.lower() == "location" and value.startswith("/") and not value.startswith("//"):
                value = prefix + value
            response.headers.add(name, value)
        if "content-length" in lower and request.method != "HEAD":
            response.content_length = int(lower["content-length"])
        await response.prepare(request)
        if request.method != "HEAD" and status not in (204, 304):
            async for chunk in _body_chunks(reader, lower):
                await response.write(chunk)
        await response.write_eof()
        return response
    except (OSError, ValueError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError) as e:
        if response is not None and response.prepared:
            # Too late for an error answer: cut the connection so the client sees a broken body.
            if request.transport is not None:
                request.transport.close()
            return response
        return _error(502, "upstream_failed", f"port {port} in sandbox {box.id} answered badly: {e}")
    finally:
        writer.close()


def parse_port(body) -> int:
    port = body.get("port") if isinstance(body, dict) else None
    if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 65535:
        raise ApiError(400, "bad_port", "port is a whole number from 1 to 65535", {"port": port})
    return port
