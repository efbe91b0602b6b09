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

    def mark(self):
        """The number of lines read so far: where the lines after now begin."""
        return len(self.lines)

    def count(self, pattern, start=0):
        return sum(1 for line in list(self.lines)[start:] if re.search(pattern, line))

    def wait_for(self, pattern, timeout=60, start=0, times=1):
        """Waits until `times` lines from `start` on match `pattern`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.count(pattern, start) >= times:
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

    def test_queues_the_folder_suspends_resumes_and_quits(self):
        # With --dumpCrawler the crawler prints "Dir to crawl: " at every
        # pass; while the backup runs, an idle crawler makes one every two
        # seconds.
        run = ConsoleRun(["--custom", "--dataFolder", self.data, "--backupFolder", self.files, "--veryFast",
                          "--dumpCrawler"], self.scratch.name)
        try:
            self.assertTrue(run.wait_for(r"^Running\.\.\.\.\.$"), "".join(run.lines))
            self.assertTrue(run.wait_for(r"To Backup: 26 Backed up: 0 \(0\.0%\) Failures: 0"), "".join(run.lines))
            self.assertTrue(run.wait_for(r"Dir to crawl: ", start=run.mark()), "".join(run.lines))

            typed = run.mark()
            run.type("s\n")
            # A key is taken at the end of a round and acted on before the
            # next status block. Of the blocks read after typing, one may have
            # been printed already and one just before the key was taken: the
            # third comes after the suspension.
            self.assertTrue(run.wait_for(r"^Status: ", start=typed, times=3), "".join(run.lines[typed:]))
            suspended = run.mark()
            # Suspended, the crawler has stopped: four rounds, longer than its
            # pause between passes, bring no pass.
            self.assertTrue(run.wait_for(r"^Status: ", start=suspended, times=4))
            self.assertEqual(run.count(r"Dir to crawl", start=suspended), 0, "".join(run.lines[suspended:]))

            # "r" starts the backup afresh: the crawler runs again and queues
            # the file added while it was suspended.
            with open(os.path.join(self.files, "new.txt"), "w") as f:
                f.write("new")
            run.type("r\n")
            self.assertTrue(run.wait_for(r"To Backup: 27 Backed up: 0 ", start=suspended),
                            "".join(run.lines[suspended:]))
            self.assertTrue(run.wait_for(r"Dir to crawl: ", start=suspended))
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
