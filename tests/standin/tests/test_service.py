"""The stand-in service driven over loopback as the desktop program and its page drive it."""

import asyncio
import base64
import json
import os
import socket
import unittest
import uuid

import aiohttp

from .support import PATIENCE, TempHome, pid_alive, wait_for

SERVER = "mkdir -p preview && cd preview && printf 'hello from sallowfen' > index.html && exec python3 -m http.server 8080"


async def wait_for_async(probe, expected, seconds=PATIENCE):
    """Awaits `probe()` until it answers `expected`; fails with the last answer after `seconds`."""
    deadline = asyncio.get_running_loop().time() + seconds
    while (last := await probe()) != expected:
        if asyncio.get_running_loop().time() > deadline:
            raise AssertionError(f"{last} never became {expected}")
        await asyncio.sleep(0.05)


class ServiceCase(unittest.IsolatedAsyncioTestCase):
    """One running `up` per class; every test gets its own client session."""

    env: dict = {}

    @classmethod
    def setUpClass(cls):
        cls.home = TempHome(**cls.env)
        cls.up = cls.home.launch("up")
        creds = cls.home.credentials()
        cls.url, cls.key = creds["url"], creds["key"]

    @classmethod
    def tearDownClass(cls):
        try:
            code = cls.home.stop(cls.up)
            assert code == 0, f"up exited with {code}: {cls.home.log_of(cls.up)}"
            wait_for(lambda: not cls.home.leftovers(), PATIENCE, "the tool's processes to end")
        finally:
            cls.home.close()

    async def asyncSetUp(self):
        self.http = aiohttp.ClientSession(timeout=aiohttp.ClientTimeout(total=PATIENCE))
        self.auth = {"authorization": f"Bearer {self.key}"}
        self.home.set_switches({})

    async def asyncTearDown(self):
        self.home.set_switches({})
        await self.http.close()

    async def api(self, method, path, body=None, status=200, headers=None):
        async with self.http.request(method, self.url + path, json=body,
                                     headers={**self.auth, **(headers or {})}) as r:
            data = await r.json(content_type=None)
            self.assertEqual(r.status, status, data)
            return data

    async def new_sandbox(self, name=None) -> str:
        view = await self.api("POST", "/v1/sandboxes", {"name": name or f"t-{uuid.uuid4().hex[:8]}"}, status=201)
        sid = view["id"]

        async def state():
            nonlocal view
            view = await self.api("GET", f"/v1/sandboxes/{sid}")
            self.assertNotEqual(view["state"], "failed", view)
            return view["state"]
        await wait_for_async(state, "running")
        return sid

    async def token(self, sid) -> dict:
        return await self.api("POST", f"/v1/sandboxes/{sid}/token")

    async def agent(self, token, method, path, body=None, status=200, headers=None):
        async with self.http.request(method, token["url"].rstrip("/") + "/_sallowfen" + path, json=body,
                                     headers={"authorization": f"Bearer {token['token']}", **(headers or {})}) as r:
            data = await r.json(content_type=None)
            self.assertEqual(r.status, status, data)
            return data

    async def frames(self, token, pid) -> list[dict]:
        async with self.http.get(f"{token['url']}/_sallowfen/processes/{pid}/output",
                                 headers={"authorization": f"Bearer {token['token']}"}) as r:
            self.assertEqual(r.headers["content-type"], "application/x-ndjson")
            return [json.loads(line) for line in (await r.text()).splitlines() if line.strip()]

    async def terminal_says(self, token, command: bytes, marker: bytes) -> bytes:
        ws_url = token["url"].replace("http", "ws", 1) + "/_sallowfen/terminal"
        async with self.http.ws_connect(ws_url, protocols=("sallowfen", "sallowfen-token." + token["token"])) as ws:
            self.assertEqual(ws.protocol, "sallowfen")
            await ws.send_str(json.dumps({"type": "resize", "cols": 100, "rows": 30}))
            await ws.send_str(json.dumps({"type": "stdin", "bytes": base64.b64encode(command).decode()}))
            out = b""
            async with asyncio.timeout(PATIENCE):
                while marker not in out:
                    msg = await ws.receive()
                    self.assertEqual(msg.type, aiohttp.WSMsgType.TEXT, msg)
                    frame = json.loads(msg.data)
                    if frame["type"] == "output":
                        out += base64.b64decode(frame["bytes"])
            return out

    async def serve(self, token, command: list[str], port: int = 8080):
        """Start a web server in the sandbox as the self-test does, wait for it, expose it."""
        key = f"key-{uuid.uuid4()}"
        proc = await self.agent(token, "POST", "/processes", {"command": command}, status=201,
                                headers={"idempotency-key": key})
        again = await self.agent(token, "POST", "/processes", {"command": ["true"]}, headers={"idempotency-key": key})
        self.assertEqual(again["id"], proc["id"])
        await self.agent(token, "POST", f"/processes/{proc['id']}/ready",
                         {"kind": "port", "port": port, "mode": "http", "timeout": PATIENCE})
        exposed = await self.agent(token, "POST", "/ports", {"port": port})
        return proc, exposed["url"]


class WholeFlowTest(ServiceCase):
    async def test_sandbox_terminal_preview_streams_and_delete(self):
        project = await self.api("GET", "/v1/project")
        self.assertEqual(project["version"], "0.2.5")

        key = str(uuid.uuid4())
        created = await self.api("POST", "/v1/sandboxes", {"name": "flow"}, status=201, headers={"Idempotency-Key": key})
        repeat = await self.api("POST", "/v1/sandboxes", {"name": "flow"}, headers={"Idempotency-Key": key})
        self.assertEqual(repeat["id"], created["id"])
        for field in ("id", "name", "state", "isolation", "createdAt", "node", "guarantees", "endpoints"):
            self.assertIn(field, created)
        sid = await self.new_sandbox()  # a second one, so deleting the first leaves a neighbour alone
        while (await self.api("GET", f"/v1/sandboxes/{created['id']}"))["state"] != "running":
            await asyncio.sleep(0.05)
        listed = {v["id"] for v in (await self.api("GET", "/v1/sandboxes"))["sandboxes"]}
        self.assertLessEqual({created["id"], sid}, listed)

        box = created["id"]
        token = await self.token(box)
        self.assertEqual(token["url"], self.url)
        self.assertRegex(token["token"], r"^[A-Za-z0-9_-]{32,}$")

        out = await self.terminal_says(token, b"echo sallowfen-$((6*7))\n", b"sallowfen-42\r\n")
        self.assertIn(b"sallowfen-42", out)

        proc, preview = await self.serve(token, ["python3", "-m", "http.server", "8080"])
        self.assertTrue(preview.startswith(self.url + "/_sallowfen/preview/"))
        again = await self.agent(token, "POST", "/ports", {"port": 8080})
        self.assertEqual(again["url"], preview)
        async with self.http.get(preview) as r:  # no key, no token: previews are open
            self.assertEqual(r.status, 200)
            self.assertIn("Directory listing", await r.text())
        endpoints = await self.api("GET", f"/v1/sandboxes/{box}/endpoints")
        self.assertEqual(endpoints["endpoints"], [{"port": 8080, "url": preview}])

        async with self.http.get(f"{self.url}/v1/sandboxes/{box}/events?stream=true", headers=self.auth) as r:
            events = [json.loads(line) for line in (await r.text()).splitlines()]
        kinds = [e["kind"] for e in events]
        for kind in ("sandbox.created", "sandbox.running", "terminal.opened", "process.started", "port.exposed"):
            self.assertIn(kind, kinds)
        self.assertEqual(len({e["id"] for e in events}), len(events))

        async with self.http.get(f"{self.url}/v1/sandboxes/{box}/metrics/stream?follow=true", headers=self.auth) as r:
            sample = json.loads(await r.content.readline())
        self.assertGreater(sample["metrics"]["memoryBytes"], 0)  # the preview server counts
        for field in ("cpuCores", "dataUsedBytes", "at"):
            self.assertIn(field, sample["metrics"])

        folder = self.home.sandboxes_dir / box
        self.assertEqual(await self.api("DELETE", f"/v1/sandboxes/{box}"), {"id": box, "deleted": True})
        wait_for(lambda: not pid_alive(proc["pid"]), PATIENCE, "the preview server to die with its sandbox")
        self.assertFalse(folder.exists())
        await self.api("GET", f"/v1/sandboxes/{box}", status=404)
        await self.agent(token, "GET", "/health", status=401)
        async with self.http.get(preview) as r:
            self.assertEqual(r.status, 404)
        neighbour = await self.token(sid)
        await self.agent(neighbour, "GET", "/health")

    async def test_two_sandboxes_can_both_listen_on_8080(self):
        project = await self.api("GET", "/v1/project")
        if project["isolation"] != "netns":
            self.skipTest("this machine gives sandboxes no network namespaces")
        pages = {}
        for content in ("first page", "second page"):
            sid = await self.new_sandbox()
            token = await self.token(sid)
            _, pages[content] = await self.serve(token, ["sh", "-c", SERVER.replace("hello from sallowfen", content)])
            view = await self.api("GET", f"/v1/sandboxes/{sid}")
            self.assertEqual(view["isolation"], "netns")
            self.assertTrue(view["guarantees"]["own-network"])
        for content, url in pages.items():
            async with self.http.get(url) as r:
                self.assertEqual(await r.text(), content)

    async def test_events_follow_until_the_client_leaves(self):
        sid = await self.new_sandbox()
        token = await self.token(sid)
        async with self.http.get(f"{self.url}/v1/sandboxes/{sid}/events?stream=true&follow=true",
                                 headers=self.auth) as r:
            seen = []
            async with asyncio.timeout(PATIENCE):
                while "sandbox.running" not in seen:
                    seen.append(json.loads(await r.content.readline())["kind"])
                await self.agent(token, "POST", "/processes", {"command": ["true"]}, status=201)
                while "process.exited" not in seen:
                    seen.append(json.loads(await r.content.readline())["kind"])

    async def test_lifecycle_states_and_what_they_do_to_processes(self):
        sid = await self.new_sandbox()
        token = await self.token(sid)
        proc = await self.agent(token, "POST", "/processes", {"command": ["sleep", "300"]}, status=201)

        def state_letter():
            with open(f"/proc/{proc['pid']}/stat") as f:
                stat = f.read()
            return stat[stat.rfind(")") + 2]

        view = (await self.api("POST", f"/v1/sandboxes/{sid}/sleep"))["sandbox"]
        self.assertEqual(view["state"], "sleeping")
        wait_for(lambda: state_letter() == "T", PATIENCE, "the process to be stopped")
        await self.agent(token, "GET", "/health", status=409)
        await self.api("POST", f"/v1/sandboxes/{sid}/start", status=409)
        self.assertEqual((await self.api("POST", f"/v1/sandboxes/{sid}/wake"))["sandbox"]["state"], "running")
        wait_for(lambda: state_letter() != "T", PATIENCE, "the process to continue")
        ws_url = token["url"].replace("http", "ws", 1) + "/_sallowfen/terminal"
        async with self.http.ws_connect(ws_url, protocols=("sallowfen", "sallowfen-token." + token["token"])) as ws:
            self.assertEqual((await self.api("POST", f"/v1/sandboxes/{sid}/stop"))["sandbox"]["state"], "stopped")
            async with asyncio.timeout(PATIENCE):
                frames = [json.loads(m.data) async for m in ws]
            self.assertEqual(frames[-1]["type"], "exit")
            self.assertTrue(frames[-1]["result"]["killed"])
        wait_for(lambda: not pid_alive(proc["pid"]), PATIENCE, "stop to kill the process")
        error = await self.api("POST", f"/v1/sandboxes/{sid}/sleep", status=409)
        self.assertEqual(error["error"]["code"], "invalid_state")
        self.assertEqual((await self.api("POST", f"/v1/sandboxes/{sid}/rest"))["sandbox"]["state"], "resting")
        self.assertEqual((await self.api("POST", f"/v1/sandboxes/{sid}/start"))["sandbox"]["state"], "running")
        await self.agent(token, "GET", "/health")

    async def test_snapshot_and_restore(self):
        sid = await self.new_sandbox()
        (self.home.sandboxes_dir / sid / "kept.txt").write_text("kept")
        os.mkfifo(self.home.sandboxes_dir / sid / "pipe")  # must not fail the copy
        snap = await self.api("POST", f"/v1/sandboxes/{sid}/snapshots", status=201)
        self.assertEqual(snap["sandboxId"], sid)
        await self.api("DELETE", f"/v1/sandboxes/{sid}")
        listed = await self.api("GET", "/v1/snapshots")
        self.assertIn(snap["id"], [s["id"] for s in listed["snapshots"]])
        restored = await self.api("POST", "/v1/sandboxes", {"snapshot": snap["id"]}, status=201)
        self.assertEqual((self.home.sandboxes_dir / restored["id"] / "kept.txt").read_text(), "kept")

    async def test_template_with_preview_serves_it(self):
        names = [t["name"] for t in (await self.api("GET", "/v1/templates"))["templates"]]
        self.assertIn("python-web", names)
        view = await self.api("POST", "/v1/sandboxes", {"name": "web", "template": "python-web"}, status=201)
        self.assertEqual(view["templatePreview"]["port"], 3000)
        await self.new_sandbox()  # by the time this one runs, the first has booted too
        token = await self.token(view["id"])
        check = await self.agent(token, "POST", "/processes", {"cwd": view["workdir"], "timeout": PATIENCE,
                                                              "command": view["templatePreview"]["check"]}, status=201)
        self.assertEqual((await self.frames(token, check["id"]))[-1]["result"]["code"], 0)
        url = (await self.agent(token, "POST", "/ports", {"port": 3000}))["url"]
        async with self.http.get(url) as r:
            self.assertIn("hello from a sallowfen template", await r.text())


class HostNetworkTest(ServiceCase):
    """Where namespaces are not to be had, sandboxes share the host's network and say so."""

    env = {"SALLOWFEN_STANDIN_NETNS": "0"}

    async def test_flow_without_namespaces(self):
        self.assertEqual((await self.api("GET", "/v1/project"))["isolation"], "host")
        sid = await self.new_sandbox()
        view = await self.api("GET", f"/v1/sandboxes/{sid}")
        self.assertEqual(view["isolation"], "host")
        self.assertFalse(view["guarantees"]["own-network"])
        token = await self.token(sid)
        self.assertIn(b"sallowfen-42", await self.terminal_says(token, b"echo sallowfen-$((6*7))\n", b"sallowfen-42\r\n"))
        with socket.socket() as s:  # a free port: here the sandbox shares the machine's ports
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        proc, url = await self.serve(token, ["python3", "-m", "http.server", str(port), "--bind", "127.0.0.1"], port)
        async with self.http.get(url) as r:
            self.assertIn("Directory listing", await r.text())
        await self.api("DELETE", f"/v1/sandboxes/{sid}")
        wait_for(lambda: not pid_alive(proc["pid"]), PATIENCE, "the server to die with its sandbox")


class TerminalMetricsTest(ServiceCase):
    """What runs in a terminal shows in the sandbox's metrics, and what outlives the terminal stays
    the sandbox's: counted, and killed with it."""

    async def samples(self, sid, done, limit: float = PATIENCE):
        """Metrics samples of a followed stream until `done(samples)` holds or the time is up."""
        seen = []
        async with self.http.get(f"{self.url}/v1/sandboxes/{sid}/metrics/stream?follow=true", headers=self.auth) as r:
            try:
                async with asyncio.timeout(limit):
                    while not done(seen):
                        seen.append(json.loads(await r.content.readline())["metrics"])
            except TimeoutError:
                pass
        return seen

    async def test_a_busy_terminal_and_what_it_leaves_running(self):
        sid = await self.new_sandbox()
        token = await self.token(sid)
        folder = self.home.sandboxes_dir / sid
        # A loop shows as some CPU in a sample: how much of a core it gets depends on the machine's load.
        busy = lambda seen: any(m["cpuCores"] > 0 and m["memoryBytes"] > 0 for m in seen)
        ws_url = token["url"].replace("http", "ws", 1) + "/_sallowfen/terminal"
        async with self.http.ws_connect(ws_url, protocols=("sallowfen", "sallowfen-token." + token["token"])) as ws:
            async def typed(text: str):
                await ws.send_str(json.dumps({"type": "stdin", "bytes": base64.b64encode(text.encode()).decode()}))

            await typed("while :; do :; done\n")
            seen = await self.samples(sid, busy)
            self.assertTrue(busy(seen), seen[-3:])
            await typed("\x03")
            # One that ignores the hangup, and one that leaves the terminal's session.
            await typed("nohup sh -c 'echo $$ > kept.pid; while :; do :; done' >/dev/null 2>&1 &\n")
            await typed("setsid sh -c 'echo $$ > left.pid; exec sleep 600' >/dev/null 2>&1 &\n")
            started = lambda: (folder / "kept.pid").exists() and (folder / "left.pid").exists()
            wait_for(started, PATIENCE, "both to start")
        kept = int((folder / "kept.pid").read_text())
        left = int((folder / "left.pid").read_text())

        async def closed():
            async with self.http.get(f"{self.url}/v1/sandboxes/{sid}/events?stream=true", headers=self.auth) as r:
                return "terminal.closed" in await r.text()
        await wait_for_async(closed, True)

        seen = await self.samples(sid, lambda seen: busy(seen) and seen[-1]["processes"] == 2)
        self.assertTrue(busy(seen), seen[-3:])
        self.assertEqual(seen[-1]["processes"], 2, seen[-3:])
        self.assertTrue(pid_alive(kept) and pid_alive(left))

        await self.api("DELETE", f"/v1/sandboxes/{sid}")
        wait_for(lambda: not pid_alive(kept) and not pid_alive(left), PATIENCE, "both to die with the sandbox")


class TerminalMetricsWithoutNamespacesTest(TerminalMetricsTest):
    """Without a namespace, what left the terminal's session is found by what it inherited."""

    env = {"SALLOWFEN_STANDIN_NETNS": "0"}


class ProcessTest(ServiceCase):
    async def test_output_frames_exit_and_timeout(self):
        sid = await self.new_sandbox()
        token = await self.token(sid)
        proc = await self.agent(token, "POST", "/processes",
                                {"command": "printf out; printf err >&2; pwd; exit 3"}, status=201)
        frames = await self.frames(token, proc["id"])
        streams = {"stdout": b"", "stderr": b""}
        for f in frames[:-1]:
            streams[f["stream"]] += base64.b64decode(f["bytes"])
        self.assertEqual(streams["stderr"], b"err")
        self.assertEqual(streams["stdout"], f"out{self.home.sandboxes_dir / sid}\n".encode())
        self.assertEqual(frames[-1]["type"], "exit")
        self.assertEqual(frames[-1]["result"]["code"], 3)

        slow = await self.agent(token, "POST", "/processes", {"command": ["sleep", "60"], "timeout": 0.3}, status=201)
        result = (await self.frames(token, slow["id"]))[-1]["result"]
        self.assertTrue(result["timedOut"])
        self.assertIsNone(result["code"])

        early = await self.agent(token, "POST", "/processes", {"command": ["true"]}, status=201)
        error = await self.agent(token, "POST", f"/processes/{early['id']}/ready",
                                 {"kind": "port", "port": 9, "timeout": PATIENCE}, status=409)
        self.assertEqual(error["error"]["code"], "process_exited")

    async def test_refused_requests(self):
        sid = await self.new_sandbox()
        token = await self.token(sid)
        outside = str(self.home.root)
        cases = [
            ("POST", "/processes", {"command": []}, 400, "bad_command"),
            ("POST", "/processes", {"command": [1, 2]}, 400, "bad_command"),
            ("POST", "/processes", {"command": ["true"], "cwd": outside}, 400, "bad_cwd"),
            ("POST", "/processes", {"command": ["true"], "cwd": "../.."}, 400, "bad_cwd"),
            ("POST", "/processes", {"command": ["true"], "timeout": -1}, 400, "bad_timeout"),
            ("POST", "/processes", {"command": ["/nonexistent/program"]}, 422, "spawn_failed"),
            ("POST", "/ports", {"port": 0}, 400, "bad_port"),
            ("POST", "/ports", {"port": "8080"}, 400, "bad_port"),
            ("GET", "/processes/p-000000000000", None, 404, "not_found"),
            ("GET", "/processes/..%2F..%2Fetc", None, 400, "bad_id"),
        ]
        for method, path, body, status, code in cases:
            with self.subTest(path=path, body=body):
                error = await self.agent(token, method, path, body, status=status)
                self.assertEqual(error["error"]["code"], code)
                self.assertIsInstance(error["error"]["message"], str)
                self.assertIn("details", error["error"])

    async def test_agent_paths_need_the_sandbox_token(self):
        for headers in ({}, {"authorization": "Bearer not-a-token"}, {"authorization": f"Bearer {self.key}"}):
            with self.subTest(headers=headers):
                async with self.http.get(f"{self.url}/_sallowfen/health", headers=headers) as r:
                    self.assertEqual(r.status, 401)
                    self.assertIn((await r.json())["error"]["code"], ("unauthorized", "bad_token"))
        with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
            await self.http.ws_connect(f"{self.url.replace('http', 'ws')}/_sallowfen/terminal",
                                       protocols=("sallowfen", "sallowfen-token.wrong"))
        self.assertEqual(refused.exception.status, 401)


class ServiceApiTest(ServiceCase):
    async def test_refused_service_requests(self):
        cases = [
            ("GET", "/v1/sandboxes", None, {"authorization": "Bearer wrong"}, 401, "unauthorized"),
            ("GET", "/v1/sandboxes", None, {"authorization": ""}, 401, "unauthorized"),
            ("POST", "/v1/sandboxes", b"{nope", {}, 400, "bad_json"),
            ("POST", "/v1/sandboxes", b"[1]", {}, 400, "bad_json"),
            ("POST", "/v1/sandboxes", b'{"name": "Capital"}', {}, 400, "bad_name"),
            ("POST", "/v1/sandboxes", b'{"name": "-x"}', {}, 400, "bad_name"),
            ("POST", "/v1/sandboxes", b'{"template": "nope"}', {}, 404, "unknown_template"),
            ("GET", "/v1/sandboxes/sb-missing", None, {}, 404, "not_found"),
            ("GET", "/v1/sandboxes/a.b", None, {}, 400, "bad_id"),
            ("GET", "/v1/sandboxes/..%2Fx", None, {}, 400, "bad_id"),
            ("DELETE", "/v1/sandboxes/..", None, {}, 404, "not_found"),
            ("POST", "/v1/sandboxes/sb-missing/fly", None, {}, 404, "not_found"),
            ("PATCH", "/v1/sandboxes", None, {}, 405, "method_not_allowed"),
            ("GET", "/v1/nothing-here", None, {}, 404, "not_found"),
        ]
        for method, path, body, headers, status, code in cases:
            with self.subTest(method=method, path=path):
                async with self.http.request(method, self.url + path, data=body,
                                             headers={**self.auth, **headers}) as r:
                    self.assertEqual(r.status, status)
                    self.assertEqual((await r.json())["error"]["code"], code)
        self.assertTrue(self.home.sandboxes_dir.is_dir())
        self.assertTrue((self.home.root / ".config/sallowfen/client.json").is_file())

    async def test_a_taken_name_is_refused_until_its_sandbox_is_gone(self):
        first = await self.api("POST", "/v1/sandboxes", {"name": "taken"}, status=201, headers={"idempotency-key": "k1"})
        again = await self.api("POST", "/v1/sandboxes", {"name": "taken"}, headers={"idempotency-key": "k1"})
        self.assertEqual(again["id"], first["id"])
        error = await self.api("POST", "/v1/sandboxes", {"name": "taken"}, status=409, headers={"idempotency-key": "k2"})
        self.assertEqual(error["error"]["code"], "name_taken")
        self.assertEqual(error["error"]["details"], {"name": "taken", "id": first["id"]})
        await self.api("DELETE", f"/v1/sandboxes/{first['id']}")
        await self.api("POST", "/v1/sandboxes", {"name": "taken"}, status=201)

    async def test_echo_paths(self):
        async with self.http.put(f"{self.url}/echo?a=1", data=b"\x00\xff", headers={"X-One": "1"}) as r:
            echo = await r.json()
        self.assertEqual((echo["method"], echo["path"], echo["query"]), ("PUT", "/echo", "a=1"))
        self.assertIn(["X-One", "1"], echo["headers"])
        self.assertEqual(base64.b64decode(echo["body"]), b"\x00\xff")
        async with self.http.get(f"{self.url}/v1/echo") as r:
            self.assertEqual(r.status, 401)

        async with self.http.get(f"{self.url}/v1/echo/stream?bytes=300000&chunk=1000", headers=self.auth) as r:
            body = await r.read()
        self.assertEqual(body, bytes(i % 256 for i in range(300000)))

        async with self.http.get(f"{self.url}/echo/redirect?to=/echo", allow_redirects=False) as r:
            self.assertEqual((r.status, r.headers["location"]), (302, "/echo"))

        with self.assertRaises(aiohttp.ClientPayloadError):
            async with self.http.get(f"{self.url}/echo/cut?bytes=10000") as r:
                await r.read()

        # Dot segments are resolved before the key is checked, so the resolved path decides.
        for path, status in (("/echo/../v1/echo", 401), ("/v1/%2e%2e/echo", 200)):
            with self.subTest(path=path):
                async with self.http.get(aiohttp.client.URL(self.url + path, encoded=True)) as r:
                    self.assertEqual(r.status, status)

    async def test_events_and_metrics_of_a_missing_sandbox(self):
        for path in ("/v1/sandboxes/sb-none/events?stream=true", "/v1/sandboxes/sb-none/metrics/stream"):
            with self.subTest(path=path):
                await self.api("GET", path, status=404)


class SwitchTest(ServiceCase):
    async def open_requests(self) -> dict:
        async with self.http.get(self.url + "/standin/open") as r:
            return await r.json()

    async def test_a_hung_list_and_open_streams_are_counted_until_their_client_leaves(self):
        sid = await self.new_sandbox()
        self.assertEqual(await self.open_requests(), {"list": 0, "terminal": 0, "events": 0, "metrics": 0, "echo": 0})
        self.home.set_switches({"list_hangs": True})
        hung = asyncio.ensure_future(self.api("GET", "/v1/sandboxes"))
        events = await self.http.get(f"{self.url}/v1/sandboxes/{sid}/events?stream=true&follow=true", headers=self.auth)
        token = await self.token(sid)
        ws = await self.http.ws_connect(token["url"].replace("http", "ws", 1) + "/_sallowfen/terminal",
                                        protocols=("sallowfen", "sallowfen-token." + token["token"]))
        await wait_for_async(lambda: self.open_requests(), {"list": 1, "terminal": 1, "events": 1, "metrics": 0, "echo": 0})
        events.close()
        await ws.close()
        self.home.set_switches({})
        self.assertEqual(len((await hung)["sandboxes"]), 1, "the list answers once the switch is off")
        await wait_for_async(lambda: self.open_requests(), {"list": 0, "terminal": 0, "events": 0, "metrics": 0, "echo": 0})

    async def test_switches_break_what_they_name(self):
        sid = await self.new_sandbox()

        self.home.set_switches({"token_fails": True})
        error = await self.api("POST", f"/v1/sandboxes/{sid}/token", status=500)
        self.assertEqual(set(error["error"]), {"code", "message", "details"})
        self.home.set_switches({})
        token = await self.token(sid)

        self.home.set_switches({"slow_ready": 3600})
        await self.api("GET", "/v1/project", status=503)
        self.home.set_switches({"slow_ready": 0})
        await self.api("GET", "/v1/project")

        self.home.set_switches({"terminal_no_subprotocol": True})
        ws_url = token["url"].replace("http", "ws", 1) + "/_sallowfen/terminal"
        async with self.http.ws_connect(ws_url, protocols=("sallowfen", "sallowfen-token." + token["token"])) as ws:
            self.assertIsNone(ws.protocol)
        self.home.set_switches({})

        self.home.set_switches({"terminal_refused": True})
        with self.assertRaises(aiohttp.WSServerHandshakeError) as refused:
            await self.http.ws_connect(ws_url, protocols=("sallowfen", "sallowfen-token." + token["token"]))
        self.assertEqual(refused.exception.status, 403)
        self.home.set_switches({})

        self.home.set_switches({"templates_fail": True})
        await self.api("GET", "/v1/templates", status=500)
        self.home.set_switches({})

        self.home.set_switches({"expose_without_url": True, "preview_never_serves": True})
        proc = await self.agent(token, "POST", "/processes", {"command": ["sh", "-c", SERVER]}, status=201)
        await self.agent(token, "POST", f"/processes/{proc['id']}/ready", {"kind": "port", "port": 8080,
                                                                          "mode": "http", "timeout": PATIENCE})
        self.assertEqual(await self.agent(token, "POST", "/ports", {"port": 8080}), {"port": 8080})
        url = (await self.api("GET", f"/v1/sandboxes/{sid}/endpoints"))["endpoints"][0]["url"]
        async with self.http.get(url) as r:
            self.assertEqual(r.status, 502)
        self.home.set_switches({})
        async with self.http.get(url) as r:
            self.assertEqual(await r.text(), "hello from sallowfen")

        self.home.set_switches({"duplicate_views": True})
        listed = [v["id"] for v in (await self.api("GET", "/v1/sandboxes"))["sandboxes"]]
        self.assertEqual(listed.count(sid), 2)
        self.home.set_switches({"log_requests": True})
        await self.api("GET", "/v1/templates")
        async with self.http.get(aiohttp.client.URL(self.url + "/echo/../v1/echo", encoded=True),
                                 headers={"authorization": "Bearer x"}) as r:
            self.assertEqual(r.status, 401)
        log = self.home.root / ".sallowfen-standin/requests.jsonl"
        lines = [json.loads(line) for line in log.read_text().splitlines()]
        self.assertEqual(lines, [
            {"method": "GET", "path": "/v1/templates", "authorization": [f"Bearer {self.key}"]},
            {"method": "GET", "path": "/echo/../v1/echo", "authorization": ["Bearer x"]},
        ])

        self.home.set_switches({"sandbox_fails": True})
        doomed = (await self.api("POST", "/v1/sandboxes", {"name": "doomed"}, status=201))["id"]

        async def state():
            return (await self.api("GET", f"/v1/sandboxes/{doomed}"))["state"]

        async def created():
            return await state() != "creating"
        await wait_for_async(created, True)
        self.assertEqual(await state(), "failed")

    async def test_switches_for_the_detail_pane(self):
        sid = await self.new_sandbox()
        token = await self.token(sid)
        self.home.set_switches({"lifecycle_refused": True, "expose_refused": True})
        error = await self.api("POST", f"/v1/sandboxes/{sid}/stop", status=409)
        self.assertEqual(error["error"]["code"], "refused")
        error = await self.agent(token, "POST", "/ports", {"port": 8080}, status=409)
        self.assertEqual(error["error"]["code"], "port_refused")
        self.assertEqual((await self.api("GET", f"/v1/sandboxes/{sid}"))["state"], "running")
        self.assertEqual((await self.api("GET", f"/v1/sandboxes/{sid}/endpoints"))["endpoints"], [])

        self.home.set_switches({"create_refused": "no room for refuse-me"})
        error = await self.api("POST", "/v1/sandboxes", {"name": "refuse-me"}, status=409)
        self.assertEqual(error["error"], {"code": "create_refused", "message": "no room for refuse-me", "details": None})
        self.assertNotIn("refuse-me", [v["name"] for v in (await self.api("GET", "/v1/sandboxes"))["sandboxes"]])

        self.home.set_switches({"events_burst": 3, "event_every": 0.01})
        async with self.http.get(f"{self.url}/v1/sandboxes/{sid}/events?stream=true&follow=true",
                                 headers=self.auth) as r:
            seen = []
            async with asyncio.timeout(PATIENCE):
                while seen.count("standin.tick") < 3:
                    seen.append(json.loads(await r.content.readline())["kind"])
        self.assertEqual(seen.count("standin.burst"), 3)

        self.home.set_switches({"heartbeat": 0.01})
        async with self.http.get(f"{self.url}/v1/sandboxes/{sid}/metrics/stream", headers=self.auth) as r:
            async with asyncio.timeout(PATIENCE):
                samples = [json.loads(await r.content.readline()) for _ in range(5)]
        self.assertTrue(all("memoryBytes" in s["metrics"] for s in samples))


if __name__ == "__main__":
    unittest.main()
