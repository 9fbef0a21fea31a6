"""The terminal's signal frame reaches the terminal's foreground job, and nothing else once the
shell is gone."""

import fcntl
import json
import os
import pty
import signal
import subprocess
import sys
import termios
import unittest

from sallowfen.terminal import Terminal

from .support import PATIENCE, STANDIN_DIR


def signal_frame(shell_lives: bool) -> dict:
    """Runs in a process group of its own, as the service does, beside a bystander in that group
    (what started the service shares it): a shell takes a PTY, the frame asks for SIGTERM while the
    shell lives or after it has ended; answers how the shell ended and whether the bystander lives."""
    bystander = subprocess.Popen(["sleep", "600"])
    master, slave = pty.openpty()
    shell = subprocess.Popen(["sleep", "600"], stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(slave)
    assert os.tcgetpgrp(master) == shell.pid
    if not shell_lives:
        shell.kill()
        shell.wait()
    terminal = Terminal(None, None)
    terminal.master = master
    terminal._handle(json.dumps({"type": "signal", "signal": "TERM"}))
    try:
        shell_code = shell.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        shell.kill()
        shell_code = None
    bystander_lives = bystander.poll() is None
    bystander.kill()
    bystander.wait()
    os.close(master)
    return {"shell": shell_code, "bystander_lives": bystander_lives}


class SignalFrameTest(unittest.TestCase):
    def apart(self, shell_lives: bool) -> dict:
        """signal_frame in a Python of its own with a session of its own, so that a signal to the
        wrong group stays there; fails unless that Python ends by itself."""
        run = subprocess.run(
            [sys.executable, "-c", "import json, sys; from tests.test_terminal import signal_frame; "
                                   "print(json.dumps(signal_frame(sys.argv[1] == 'live')))",
             "live" if shell_lives else "ended"],
            capture_output=True, text=True, timeout=2 * PATIENCE, start_new_session=True,
            env={**os.environ, "PYTHONPATH": str(STANDIN_DIR)})
        self.assertEqual(run.returncode, 0, f"the stand-in did not live: {run.stderr}")
        return json.loads(run.stdout)

    def test_the_foreground_job_gets_the_signal(self):
        self.assertEqual(self.apart(shell_lives=True), {"shell": -signal.SIGTERM, "bystander_lives": True})

    def test_after_the_shell_ended_nothing_outside_the_terminal_is_signalled(self):
        self.assertEqual(self.apart(shell_lives=False), {"shell": -signal.SIGKILL, "bystander_lives": True})


if __name__ == "__main__":
    unittest.main()
