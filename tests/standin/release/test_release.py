"""The release chain as a guest runs it: the program's installer script, with the stand-in pins,
downloads install.sh from the loopback release server through a plain curl that finds the server
via $HOME/.curlrc, checks the pinned digest, and the installer puts the tool in place.

Needs SF_STANDIN_DIR (the build's stand-in directory, configured with stand-in pins).
"""

import json
import os
import select
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SERVER = HERE / "server.py"
HOST = "releases.sallowfen.test"
TOOL = "sallowfen-linux-x86_64"

FAKE_TOOL = b"""#!/bin/sh
echo "$*" >>"$HOME/tool-calls"
echo "sallowfen fake"
"""


def setUpModule():
    if "SF_STANDIN_DIR" not in os.environ:
        raise unittest.SkipTest("SF_STANDIN_DIR is not set")
    pins_file = Path(os.environ["SF_STANDIN_DIR"]) / "pins.json"
    if not pins_file.is_file():
        raise unittest.SkipTest(f"{pins_file} is missing: the build does not use stand-in pins")


def standin_dir():
    return Path(os.environ["SF_STANDIN_DIR"])


def pinned():
    with open(standin_dir() / "pins.json") as f:
        return json.load(f)["sallowfen"]


def installer_script(url, digest):
    lines = [
        "set -eu",
        "t=$(mktemp -d)",
        "trap 'rm -rf \"$t\"' EXIT",
        "curl --proto '=https' --retry 5 --retry-all-errors --connect-timeout 15 -fsSL"
        f" -o \"$t/install.sh\" '{url}'",
        f"printf '%s  %s\\n' '{digest}' \"$t/install.sh\" | sha256sum -c - >/dev/null",
        "SALLOWFEN_NO_UP=1 sh \"$t/install.sh\"",
    ]
    return "".join(line + "\n" for line in lines)


class Server:
    """server.py as a child, stopped when the test process goes away at the latest."""

    def __init__(self, root, version, state):
        self.switches = state / "switches.json"
        self.log = state / "requests.log"
        self.proc = subprocess.Popen(
            [sys.executable, str(SERVER), "--root", str(root), "--version", version,
             "--pki", str(standin_dir() / "pki"), "--switches", str(self.switches),
             "--log", str(self.log), "--watch-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([self.proc.stdout], [], [], 60)
        line = self.proc.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            self.stop()
            raise RuntimeError("release server did not start")
        self.port = int(line)
        self.ca = standin_dir() / "pki" / "ca.pem"

    def set_switches(self, switches):
        tmp = self.switches.with_suffix(".tmp")
        tmp.write_text(json.dumps(switches))
        tmp.replace(self.switches)
        self.log.unlink(missing_ok=True)

    def requests(self):
        try:
            return self.log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


class Guest:
    """A temporary HOME whose curl reaches the release server under the release host name."""

    def __init__(self, server, trust_ca=True):
        self.home = Path(tempfile.mkdtemp(prefix="sf-guest-"))
        rc = f'connect-to = "{HOST}:443:127.0.0.1:{server.port}"\n'
        if trust_ca:
            rc += f'cacert = "{server.ca}"\n'
        (self.home / ".curlrc").write_text(rc)
        self.tool = self.home / ".local" / "bin" / "sallowfen"

    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home),
               "XDG_CONFIG_HOME": str(self.home / ".config"), "LC_ALL": "C"}
        env.update(extra)
        return env

    def run(self, argv, **extra):
        return subprocess.run(argv, env=self.env(**extra), capture_output=True, text=True,
                              timeout=120)

    def bin_entries(self):
        bin_dir = self.tool.parent
        return sorted(p.name for p in bin_dir.iterdir()) if bin_dir.is_dir() else []

    def cleanup(self):
        shutil.rmtree(self.home, ignore_errors=True)


class ServerCase(unittest.TestCase):
    root = None  # set by subclasses in setUpClass

    @classmethod
    def start_server(cls, root):
        cls.pins = pinned()
        cls.script = installer_script(cls.pins["installer"], cls.pins["installerSha256"])
        cls.state = Path(tempfile.mkdtemp(prefix="sf-release-state-"))
        cls.server = Server(root, cls.pins["version"], cls.state)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.state, ignore_errors=True)

    def setUp(self):
        self.server.set_switches({})
        self.guest = Guest(self.server)
        self.addCleanup(self.guest.cleanup)

    def requested(self, name):
        suffix = "/" + name + " "
        return [r for r in self.server.requests() if suffix in r]


class InstallerTest(ServerCase):
    """The installer's own behaviour, with a small fake in place of the stand-in tool."""

    @classmethod
    def setUpClass(cls):
        cls.root_dir = Path(tempfile.mkdtemp(prefix="sf-release-root-"))
        shutil.copy(standin_dir() / "release" / "install.sh", cls.root_dir / "install.sh")
        (cls.root_dir / TOOL).write_bytes(FAKE_TOOL)
        digest = subprocess.run(["sha256sum", TOOL], cwd=cls.root_dir, check=True,
                                capture_output=True).stdout
        (cls.root_dir / (TOOL + ".sha256")).write_bytes(digest)
        cls.start_server(cls.root_dir)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.root_dir, ignore_errors=True)

    def test_script_replaces_the_tool_without_starting_it(self):
        self.guest.tool.parent.mkdir(parents=True)
        self.guest.tool.write_text("#!/bin/sh\necho old\n")
        result = self.guest.run(["sh", "-c", self.script])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("installed", result.stdout)
        self.assertEqual(self.guest.tool.read_bytes(), FAKE_TOOL)
        self.assertEqual(stat.S_IMODE(self.guest.tool.stat().st_mode), 0o755)
        self.assertEqual(self.guest.bin_entries(), ["sallowfen"])
        self.assertFalse((self.guest.home / "tool-calls").exists())
        for name in ("install.sh", TOOL, TOOL + ".sha256"):
            self.assertTrue(self.requested(name) and
                            all(r.endswith(" 200") for r in self.requested(name)), name)

    def test_installer_starts_the_service_unless_told_not_to(self):
        result = self.guest.run(["sh", str(self.root_dir / "install.sh")])
        self.assertEqual(result.returncode, 0, result.stderr)
        calls = self.guest.home / "tool-calls"
        deadline = time.monotonic() + 30
        while not calls.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(calls.read_text(), "up\n")

    def test_redirected_downloads_are_followed(self):
        self.server.set_switches({"redirect": True})
        result = self.guest.run(["sh", "-c", self.script])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.guest.tool.read_bytes(), FAKE_TOOL)
        self.assertTrue(any(r.endswith("/install.sh 302") for r in self.server.requests()))

    def test_faults_leave_nothing_installed(self):
        # (what goes wrong, switches, whether the installer gets as far as the tool)
        cases = [
            ("installer altered", {"tamper": ["install.sh"]}, False),
            ("tool missing", {"missing": [TOOL]}, True),
            ("tool digest missing", {"missing": [TOOL + ".sha256"]}, True),
            ("tool altered", {"tamper": [TOOL]}, True),
        ]
        for what, switches, reaches_tool in cases:
            with self.subTest(what):
                self.server.set_switches(switches)
                guest = Guest(self.server)
                self.addCleanup(guest.cleanup)
                result = guest.run(["sh", "-c", self.script])
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(guest.bin_entries(), [])
                self.assertEqual(bool(self.requested(TOOL)), reaches_tool, self.server.requests())

    def test_server_is_trusted_only_through_the_test_ca_and_host_name(self):
        url = f"https://{HOST}/releases/download/v{self.pins['version']}/install.sh"
        other = f"https://other.{HOST}/releases/download/v{self.pins['version']}/install.sh"
        untrusting = Guest(self.server, trust_ca=False)
        self.addCleanup(untrusting.cleanup)
        cases = [
            ("trusted", self.guest, ["curl", "-fsS", url], 0),
            ("CA not trusted", untrusting, ["curl", "-fsS", url], 60),
            ("other host name", self.guest,
             ["curl", "-fsS", "--connect-to", f"other.{HOST}:443:127.0.0.1:{self.server.port}",
              other], 60),
        ]
        for what, guest, argv, code in cases:
            with self.subTest(what):
                self.assertEqual(guest.run(argv).returncode, code)

    def test_unknown_paths_answer_404(self):
        version = self.pins["version"]
        for path in (f"/releases/download/v{version}/nothing",
                     f"/releases/download/v0.0.0/install.sh",
                     f"/releases/download/v{version}/../release/install.sh",
                     "/install.sh"):
            with self.subTest(path):
                result = self.guest.run(["curl", "-sS", "--path-as-is", "-o", "/dev/null",
                                         "-w", "%{http_code}", f"https://{HOST}{path}"])
                self.assertEqual(result.stdout, "404")


class StandinToolTest(ServerCase):
    """The release as built: the installed tool is the stand-in service at the pinned version."""

    @classmethod
    def setUpClass(cls):
        if not (standin_dir() / "release" / TOOL).is_file():
            raise unittest.SkipTest("the stand-in tool is not built (target sf_standin)")
        cls.start_server(standin_dir() / "release")

    def test_installed_tool_reports_the_pinned_version(self):
        result = self.guest.run(["sh", "-c", self.script])
        self.assertEqual(result.returncode, 0, result.stderr)
        version = self.guest.run([str(self.guest.tool), "--version"])
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertIn(self.pins["version"], version.stdout)

    def test_altered_installer_fails_before_anything_is_installed(self):
        self.server.set_switches({"tamper": ["install.sh"]})
        result = self.guest.run(["sh", "-c", self.script])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("did NOT match", result.stderr)
        self.assertFalse(self.guest.tool.parent.exists())


if __name__ == "__main__":
    unittest.main()
