"""The engine's main job in a console, as a new user would run it."""

import os
import re
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from engine import BINARY, engine_environment


class ConsoleRun:
    """A running engine whose output is collected line by line."""

    def __init__(self, args, scratch):
        self.process = subprocess.Popen([BINARY, *args], env=engine_environment(scratch), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode("utf-8", "replace"))

    def wait_for(self, pattern, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(re.search(pattern, line) for line in list(self.lines)):
                return True
            time.sleep(0.1)
        return False

    def type(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def finish(self, timeout=30):
        status = self.process.wait(timeout=timeout)
        self.reader.join(timeout=5)
        return status


class MainLoopTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.scratch.name, "D")
        self.files = os.path.join(self.scratch.name, "F")
        os.makedirs(os.path.join(self.files, "sub"))
        for i in range(25):
            with open(os.path.join(self.files, f"f{i}.txt"), "w") as f:
                f.write(str(i))
        with open(os.path.join(self.files, "sub", "report.doc"), "w") as f:
            f.write("doc")

    def tearDown(self):
        self.scratch.cleanup()

    def assert_saved(self):
        for name in ("prop.cppma", "runtimeConf.cppma", "log.txt"):
            self.assertTrue(os.path.isfile(os.path.join(self.data, name)), name)
        self.assertFalse(os.path.exists(os.path.join(self.data, "keptora.pid")))
        with open(os.path.join(self.data, "log.txt"), encoding="utf-8") as f:
            self.assertIn("Online Backup service started", f.readline())

    def test_queues_the_folder_suspends_and_quits(self):
        run = ConsoleRun(["--custom", "--dataFolder", self.data, "--backupFolder", self.files, "--veryFast"],
                         self.scratch.name)
        try:
            self.assertTrue(run.wait_for(r"^Running\.\.\.\.\.$"), "".join(run.lines))
            self.assertTrue(run.wait_for(r"To Backup: 26 Backed up: 0 \(0\.0%\) Failures: 0"), "".join(run.lines))
            self.assertTrue(run.wait_for(r"^Status: "))
            run.type("s\n")
            time.sleep(1.5)
            run.type("q\n")
            self.assertEqual(run.finish(), 0)
        finally:
            if run.process.poll() is None:
                run.process.kill()
        self.assertTrue("".join(run.lines).startswith("Online Backup Client\nv0.9.8 Build 1122\n"))
        self.assert_saved()

    def test_a_daemon_stops_on_sigterm_with_its_files_saved(self):
        run = ConsoleRun(["--custom", "--dataFolder", self.data, "--backupFolder", self.files, "--daemon",
                          "--noStatus"], self.scratch.name)
        try:
            self.assertTrue(run.wait_for(r"^Running\.\.\.\.\.$"))
            time.sleep(2)
            run.type("q\n")  # ignored: a daemon reads no keys
            time.sleep(1.5)
            self.assertIsNone(run.process.poll(), "the console cannot stop a daemon")
            started = time.monotonic()
            run.process.send_signal(signal.SIGTERM)
            self.assertEqual(run.finish(timeout=10), 0)
            self.assertLess(time.monotonic() - started, 3.0)
        finally:
            if run.process.poll() is None:
                run.process.kill()
        self.assertFalse(any(line.startswith("To Backup") for line in run.lines))
        self.assert_saved()


if __name__ == "__main__":
    unittest.main()
