"""The command-line tool: --version, up, upgrade, doctor, mcp, its files and fault switches."""

import json
import os
import signal
import unittest
import urllib.request
from pathlib import Path
from unittest import mock

from .support import PATIENCE, TempHome, pid_alive, wait_for

from sallowfen import config
from sallowfen.api import remove_dot_segments

_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def call(creds: dict, method: str, path: str, body=None, token=None):
    req = urllib.request.Request(creds["url"] + path, method=method,
                                 data=None if body is None else json.dumps(body).encode())
    req.add_header("authorization", f"Bearer {token or creds['key']}")
    req.add_header("content-type", "application/json")
    with _opener.open(req, timeout=PATIENCE) as r:
        return json.loads(r.read() or b"null")


def answers(creds: dict) -> bool:
    try:
        call(creds, "GET", "/v1/project")
        return True
    except OSError:
        return False


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.home = TempHome()
        self.addCleanup(self.home.close)

    def assert_nothing_left(self):
        wait_for(lambda: not self.home.leftovers(), PATIENCE, "every process of the tool to end")


class CommandTest(ToolCase):
    def test_version_follows_switch_then_env(self):
        self.assertEqual(self.home.run("--version").stdout.strip(), "sallowfen 0.2.5")
        self.assertIn("0.2.3", self.home.run("--version", env={"SALLOWFEN_STANDIN_VERSION": "0.2.3"}).stdout)
        self.home.set_switches({"version": "0.2.4"})
        self.assertIn("0.2.4", self.home.run("--version", env={"SALLOWFEN_STANDIN_VERSION": "0.2.3"}).stdout)

    def test_doctor_reports_tiers_as_json(self):
        done = self.home.run("doctor", "--json")
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        for name, tier in report["tiers"].items():
            with self.subTest(tier=name):
                self.assertIsInstance(tier["on"], bool)
                self.assertIsInstance(tier["reason"], str)
        self.assertTrue(report["tiers"]["host"]["on"])

        self.home.set_switches({"doctor_text": True})
        done = self.home.run("doctor", "--json")
        with self.assertRaises(ValueError):
            json.loads(done.stdout)
        self.assertEqual(json.loads(done.stdout.split("\n", 1)[1]), report)

    def test_mcp_speaks_json_rpc_until_end_of_input(self):
        messages = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2025-03-26", "capabilities": {}, "clientInfo": {"name": "t"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
            {"jsonrpc": "2.0", "id": 3, "method": "ping"},
            {"jsonrpc": "2.0", "id": 4, "method": "tools/call", "params": {"name": "list_sandboxes", "arguments": {}}},
            {"jsonrpc": "2.0", "id": 5, "method": "no/such"},
        ]
        stdin = "\n".join(json.dumps(m) for m in messages) + "\nnot json\n"
        done = self.home.run("mcp", stdin=stdin)
        self.assertEqual(done.returncode, 0)
        answers_ = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual([a["id"] for a in answers_], [1, 2, 3, 4, 5, None])
        init = answers_[0]["result"]
        self.assertEqual(init["protocolVersion"], "2025-03-26")
        self.assertEqual(init["capabilities"], {"tools": {}})
        self.assertEqual(init["serverInfo"], {"name": "sallowfen", "version": "0.2.5"})
        self.assertIn("list_sandboxes", [t["name"] for t in answers_[1]["result"]["tools"]])
        self.assertEqual(answers_[2]["result"], {})
        self.assertTrue(answers_[3]["result"]["isError"])  # no service is running in this HOME
        self.assertEqual(answers_[4]["error"]["code"], -32601)
        self.assertEqual(answers_[5]["error"]["code"], -32700)

    def test_up_exit_switch_prints_crlf_lines_and_fails(self):
        self.home.set_switches({"up_exit": {"code": 3, "lines": 50}})
        up = self.home.launch("up")
        self.assertEqual(up.wait(PATIENCE), 3)
        log = self.home.log_of(up)
        self.assertTrue(log.startswith("line 1\r\nline 2\r\n"))
        self.assertTrue(log.endswith("line 50\r\n"))
        self.assertFalse(self.home.client_json.exists())

    def test_up_never_answers_switch(self):
        self.home.set_switches({"up_never_answers": True})
        up = self.home.launch("up")
        wait_for(lambda: self.home.pid_file.exists(), PATIENCE, "the pid file")
        self.assertIsNone(up.poll())
        self.assertFalse(self.home.client_json.exists())
        self.assertEqual(self.home.stop(up), 0)


class ServingTest(ToolCase):
    def test_up_writes_private_credentials_and_pid_file(self):
        up = self.home.launch("up")
        creds = self.home.credentials()
        self.assertRegex(creds["url"], r"^http://127\.0\.0\.1:\d+$")
        self.assertGreaterEqual(len(creds["key"]), 32)
        self.assertEqual(self.home.client_json.stat().st_mode & 0o777, 0o600)
        self.assertEqual(int(self.home.pid_file.read_text()), up.pid)
        self.assertTrue(answers(creds))

        second = self.home.launch("up")
        self.assertEqual(second.wait(PATIENCE), 1)
        self.assertIn("already running", self.home.log_of(second))

        self.assertEqual(self.home.stop(up, signal.SIGINT), 0)
        self.assertFalse(self.home.pid_file.exists())
        self.assert_nothing_left()

    def test_upgrade_replaces_a_running_up(self):
        up = self.home.launch("up")
        old = self.home.credentials()
        box = call(old, "POST", "/v1/sandboxes", {"name": "survivor"})
        self.home.set_switches({"version": "0.2.6"})
        upgrade = self.home.launch("upgrade")
        self.assertEqual(up.wait(PATIENCE), 0)
        new = self.home.credentials(other_than=old)
        self.assertNotEqual(new["url"], old["url"])
        wait_for(lambda: answers(new), PATIENCE, "the upgraded service")
        self.assertEqual(call(new, "GET", "/v1/project")["version"], "0.2.6")
        self.assertEqual(int(self.home.pid_file.read_text()), upgrade.pid)
        # Records survive the restart; their processes did not.
        self.assertEqual(call(new, "GET", f"/v1/sandboxes/{box['id']}")["name"], "survivor")
        self.assertEqual(self.home.stop(upgrade), 0)
        self.assert_nothing_left()

    def test_upgrade_leaves_a_foreign_pid_alone(self):
        self.home.pid_file.parent.mkdir(parents=True)
        self.home.pid_file.write_text(f"{os.getpid()}\n")  # this test runner is no stand-in
        upgrade = self.home.launch("upgrade")
        self.home.credentials()
        self.assertTrue(pid_alive(os.getpid()))
        self.assertEqual(self.home.stop(upgrade), 0)

    def test_sandbox_processes_die_with_a_killed_service(self):
        up = self.home.launch("up")
        creds = self.home.credentials()
        box = call(creds, "POST", "/v1/sandboxes", {"name": "orphans"})
        wait_for(lambda: call(creds, "GET", f"/v1/sandboxes/{box['id']}")["state"] == "running", PATIENCE, "running")
        token = call(creds, "POST", f"/v1/sandboxes/{box['id']}/token")
        # The grandchild leaves the process group, so only the session/namespace sweep finds it.
        call(creds, "POST", "/_sallowfen/processes",
             {"command": ["sh", "-c", "setsid sleep 301 & sleep 302"]}, token=token["token"])
        wait_for(lambda: len(self.home.leftovers()) >= 4, PATIENCE, "the sandbox's processes")
        self.home.stop(up, signal.SIGKILL)
        self.assert_nothing_left()


class PathTest(unittest.TestCase):
    def test_client_json_location(self):
        cases = [
            ({"SALLOWFEN_CONFIG": "/x/c.json", "XDG_CONFIG_HOME": "/cfg"}, "/x/c.json"),
            ({"SALLOWFEN_CONFIG": "", "XDG_CONFIG_HOME": "/cfg"}, "/cfg/sallowfen/client.json"),
            ({"XDG_CONFIG_HOME": "relative"}, "/h/.config/sallowfen/client.json"),
            ({}, "/h/.config/sallowfen/client.json"),
        ]
        for env, expected in cases:
            with self.subTest(env=env), mock.patch.dict(os.environ, {"HOME": "/h", **env}, clear=True):
                self.assertEqual(config.client_json_path(), Path(expected))
                self.assertEqual(config.pid_path(), Path(expected).parent / "up.pid")

    def test_dot_segments(self):
        cases = [
            ("/v1/echo", "/v1/echo"),
            ("/v1/../echo", "/echo"),
            ("/v1/%2e%2E/echo", "/echo"),
            ("/echo/./../v1/echo", "/v1/echo"),
            ("/../../v1", "/v1"),
            ("/v1/sandboxes/.", "/v1/sandboxes/"),
            ("/v1/..", "/"),
            ("/v1/..x/echo", "/v1/..x/echo"),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(remove_dot_segments(path), expected)


if __name__ == "__main__":
    unittest.main()
