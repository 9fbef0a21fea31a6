"""`mcp`: an MCP server over standard input and output, one JSON-RPC message per line.

Its tools call the running service through the credentials it saved, so an agent
never sees the key.
"""

import base64
import json
import sys
import time
import urllib.error
import urllib.parse
import urllib.request

from . import config

PROTOCOLS = ("2024-11-05", "2025-03-26", "2025-06-18")

TOOLS = [
    {
        "name": "list_sandboxes",
        "description": "List the sandboxes of this machine's sallowfen.",
        "inputSchema": {"type": "object", "properties": {}},
    },
    {
        "name": "create_sandbox",
        "description": "Create a sandbox and wait until it runs.",
        "inputSchema": {"type": "object", "properties": {"name": {"type": "string"}}},
    },
    {
        "name": "run_command",
        "description": "Run a shell command in a sandbox and answer its output and exit code.",
        "inputSchema": {
            "type": "object",
            "properties": {"sandbox": {"type": "string"}, "command": {"type": "string"},
                           "timeout": {"type": "number"}},
            "required": ["sandbox", "command"],
        },
    },
    {
        "name": "delete_sandbox",
        "description": "Delete a sandbox with its files and processes.",
        "inputSchema": {"type": "object", "properties": {"sandbox": {"type": "string"}}, "required": ["sandbox"]},
    },
]


class ToolError(Exception):
    pass


_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # loopback never goes through a proxy


def _call(method: str, url: str, authorization: str, body=None, headers=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method)
    req.add_header("authorization", authorization)
    if data is not None:
        req.add_header("content-type", "application/json")
    for k, v in (headers or {}).items():
        req.add_header(k, v)
    try:
        with _opener.open(req, timeout=120) as resp:
            text = resp.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        detail = e.read().decode("utf-8", "replace")
        raise ToolError(f"{method} {url}: {e.code} {detail}")
    except OSError as e:
        raise ToolError(f"sallowfen is not reachable: {e}")
    return text


def _service():
    try:
        creds = json.loads(config.client_json_path().read_text(encoding="utf-8"))
        return creds["url"].rstrip("/"), "Bearer " + creds["key"]
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        raise ToolError("sallowfen is not running: no credentials; start it with `sallowfen up`")


def _api(method: str, path: str, body=None):
    base, auth = _service()
    return json.loads(_call(method, base + path, auth, body) or "null")


def _quote(value: str) -> str:
    return urllib.parse.quote(value, safe="")


def _run(sandbox: str, command: str, timeout) -> dict:
    token = _api("POST", f"/v1/sandboxes/{_quote(sandbox)}/token")
    base, auth = token["url"].rstrip("/"), "Bearer " + token["token"]
    proc = json.loads(_call("POST", base + "/_sallowfen/processes", auth,
                            {"command": ["sh", "-c", command], "timeout": timeout or 60}))
    out = _call("GET", base + f"/_sallowfen/processes/{proc['id']}/output", auth)
    streams = {"stdout": b"", "stderr": b""}
    result = None
    for line in out.splitlines():
        frame = json.loads(line)
        if frame.get("type") == "output":
            streams[frame["stream"]] += base64.b64decode(frame["bytes"])
        elif frame.get("type") == "exit":
            result = frame["result"]
    return {"stdout": streams["stdout"].decode("utf-8", "replace"),
            "stderr": streams["stderr"].decode("utf-8", "replace"), "result": result}


def call_tool(name: str, args: dict):
    if name == "list_sandboxes":
        return _api("GET", "/v1/sandboxes")
    if name == "create_sandbox":
        view = _api("POST", "/v1/sandboxes", {"name": args["name"]} if args.get("name") else {})
        deadline = time.monotonic() + 60
        while view.get("state") not in ("running", "failed") and time.monotonic() < deadline:
            time.sleep(0.1)
            view = _api("GET", f"/v1/sandboxes/{view['id']}")
        return view
    if name == "run_command":
        return _run(str(args["sandbox"]), str(args["command"]), args.get("timeout"))
    if name == "delete_sandbox":
        return _api("DELETE", f"/v1/sandboxes/{_quote(str(args['sandbox']))}")
    raise KeyError(name)


def handle(message) -> dict | None:
    if not isinstance(message, dict) or message.get("jsonrpc") != "2.0" or not isinstance(message.get("method"), str):
        return {"jsonrpc": "2.0", "id": message.get("id") if isinstance(message, dict) else None,
                "error": {"code": -32600, "message": "Invalid Request"}}
    method = message["method"]
    if "id" not in message:
        return None  # notifications, notifications/initialized among them, get no answer
    mid = message["id"]
    params = message.get("params") or {}

    def ok(result):
        return {"jsonrpc": "2.0", "id": mid, "result": result}

    if method == "initialize":
        asked = params.get("protocolVersion")
        return ok({
            "protocolVersion": asked if asked in PROTOCOLS else PROTOCOLS[-1],
            "capabilities": {"tools": {}},
            "serverInfo": {"name": "sallowfen", "version": config.reported_version()},
        })
    if method == "ping":
        return ok({})
    if method == "tools/list":
        return ok({"tools": TOOLS})
    if method == "tools/call":
        name = params.get("name")
        if name not in {t["name"] for t in TOOLS}:
            return {"jsonrpc": "2.0", "id": mid, "error": {"code": -32602, "message": f"unknown tool {name}"}}
        try:
            value = call_tool(name, params.get("arguments") or {})
            return ok({"content": [{"type": "text", "text": json.dumps(value)}], "isError": False})
        except (ToolError, KeyError, ValueError, TypeError) as e:
            text = str(e) if isinstance(e, ToolError) else f"bad arguments: {e!r}"
            return ok({"content": [{"type": "text", "text": text}], "isError": True})
    return {"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": f"Method not found: {method}"}}


def main() -> int:
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            message = json.loads(line)
        except ValueError:
            answer = {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error"}}
        else:
            answer = handle(message)
        if answer is not None:
            sys.stdout.write(json.dumps(answer) + "\n")
            sys.stdout.flush()
    return 0
