"""keptoractl end to end: the real engine against the reference server,
driven only through keptoractl."""

import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

from backup_demo import PASSWORD, USER, Engine, engine_environment, make_sample_tree, wait_for_backup, wait_until  # noqa: E402,E501
from server_case import BINARY, ServerCase  # noqa: E402

KEPTORACTL = os.environ.get("KEPTORACTL_BINARY", "")

COMMANDS = [["status"], ["status", "--json"], ["watch"], ["history"], ["history", "show", "0"], ["info", "/x"],
            ["suspend"], ["resume"], ["restart"], ["restart", "--refresh"], ["restart-engine"], ["recrawl"],
            ["skip", "/x"], ["upload", "/x"], ["lower", "txt"], ["log-mode", "quiet"], ["quit"], ["config", "show"],
            ["config", "add-folder", "/x"], ["results", "/x"]]


def keptoractl(work, *args, timeout=90):
    return subprocess.run([KEPTORACTL, *args], env=engine_environment(work), capture_output=True, timeout=timeout)


def typed_on_a_terminal(work, args, line, timeout=60):
    """Runs `args` on a terminal of its own, types `line` once it asks, and
    returns what the terminal showed (its echo included)."""
    master, slave = pty.openpty()
    process = subprocess.Popen(args, env=engine_environment(work), stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    screen = b""
    typed = False
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the program ended and its terminal with it
                    break
                if not chunk:
                    break
                screen += chunk
            if not typed and b"Password:" in screen:
                os.write(master, line.encode() + b"\n")
                typed = True
            if process.poll() is not None and not ready:
                break
    finally:
        os.close(master)
        process.wait(timeout=30)
    return screen.decode("utf-8", "replace")


class WithoutAnEngine(unittest.TestCase):
    def test_every_command_fails_at_once_and_says_why(self):
        with tempfile.TemporaryDirectory() as work:
            for command in COMMANDS:
                with self.subTest(command=command):
                    started = time.monotonic()
                    done = keptoractl(work, "--sockets", os.path.join(work, "nothing"), *command, timeout=10)
                    self.assertLess(time.monotonic() - started, 1.0)
                    self.assertEqual(done.returncode, 3)
                    self.assertEqual(done.stdout, b"")
                    self.assertRegex(done.stderr.decode(), r"^keptoractl: no engine is running: .*\n$")

    def test_help_and_mistakes(self):
        with tempfile.TemporaryDirectory() as work:
            manual = keptoractl(work, "--help")
            self.assertEqual(manual.returncode, 0)
            for command in {c[0] for c in COMMANDS}:
                self.assertIn("    " + command, manual.stdout.decode())
                one = keptoractl(work, command, "--help")
                self.assertEqual(one.returncode, 0)
                self.assertTrue(one.stdout.decode().startswith("usage: keptoractl " + command))
            for wrong in (["frobnicate"], [], ["suspend", "--json"]):
                done = keptoractl(work, *wrong)
                self.assertEqual(done.returncode, 2, wrong)
                self.assertEqual(len(done.stderr.decode().splitlines()), 1)


class WithAnEngine(ServerCase):
    prefix = "keptora-e2e-ctl-"

    engine = None

    def ctl(self, *args, status=0):
        done = keptoractl(self.work, *args)
        output = "".join(self.engine.lines[-40:]) if self.engine else ""
        self.assertEqual(done.returncode, status, (args, done.stdout, done.stderr, self.log()[-2000:], output))
        return done.stdout.decode("utf-8", "surrogateescape")

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        process.stdout.close()
        process.stderr.close()

    def info(self, path):
        return json.loads(self.ctl("info", "--json", path))

    def test_a_backup_followed_and_steered_through_keptoractl(self):
        paths = [os.fsdecode(p) for p in make_sample_tree(self.sample, files=8)]
        excluded = os.path.join(self.sample, "Documents", "draft.tmp")
        with open(excluded, "wb") as f:
            f.write(b"scratch")
        slow = self.server.admin.fault("slow", ms=1500)
        engine = self.engine = Engine(BINARY, self.data, self.sample, self.work)
        self.addCleanup(engine.stop)
        sockets = os.path.join(self.work, "run", "keptora", "KeptoraBackupServicePipe20")
        self.assertTrue(wait_until(lambda: os.path.exists(sockets), 60))
        watch = subprocess.Popen([KEPTORACTL, "watch"], env=engine_environment(self.work), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(self.end, watch)
        lines = []
        reader = threading.Thread(target=lambda: [lines.append(raw.decode("utf-8", "surrogateescape"))
                                                  for raw in watch.stdout], daemon=True)
        reader.start()

        status = json.loads(self.ctl("status", "--json"))
        self.assertTrue(status["running"])
        self.assertEqual(status["pid"], engine.process.pid)
        self.assertEqual(status["dataFolder"], self.data)
        self.assertIn("Engine:    running", self.ctl("status"))

        # Queued behind a slow server, then failing while it refuses every
        # upload.
        self.assertTrue(wait_until(lambda: any(self.info(p)["state"] == "queued" for p in paths), 60))
        refusing = self.server.admin.fault("refuse_segments")
        self.server.admin.delete("faults", id=slow)
        # A new backup cycle puts failed files back in the queue with a clean
        # slate, so each answer is taken whole, as it came.
        seen = {}

        def one_failing():
            for path in paths:
                answer = self.info(path)
                if answer["state"] == "failing" and "lastFailure" in answer:
                    seen["failing"] = answer
                    return True
            return False
        self.assertTrue(wait_until(one_failing, 90), self.log()[-2000:])
        failing = seen["failing"]
        self.assertGreaterEqual(failing["failureStreak"], 1)
        self.assertRegex(failing.get("lastFailure", ""), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.server.admin.delete("faults", id=refusing)
        # A name that is no UTF-8 leaves the document valid UTF-8, and comes
        # back whole to a reader that decodes as Python names its files.
        raw = next(p for p in paths if any(0xdc80 <= ord(c) <= 0xdcff for c in p))
        document = keptoractl(self.work, "info", "--json", raw).stdout.decode("utf-8")
        self.assertEqual(json.loads(document)["path"], raw)
        left_out = self.info(excluded)
        self.assertEqual(left_out["state"], "not selected")
        self.assertIn("temporary file", left_out["why"])

        # The failed files go again; a big file written now is skipped
        # while its segments go out, one a second.
        self.server.admin.fault("slow", ms=1000)
        self.assertIn("queued again", self.ctl("restart", "--refresh"))
        mark = len(self.log())
        late = os.path.join(self.sample, "late big.bin")
        # Written beside the tree and moved in whole: a file still being
        # written would fail its read and not be in flight when skipped.
        beside = os.path.join(self.work, "late big.bin")
        with open(beside, "wb") as f:
            f.write(os.urandom(6 * 1024 * 1024))
        os.rename(beside, late)
        self.assertTrue(wait_until(lambda: "Transferring " + late in self.log()[mark:], 120),
                        self.log()[mark:] + "".join(engine.lines[-30:]))
        self.ctl("skip", late)
        self.assertTrue(wait_until(lambda: any("Skipped" in line and late in line for line in lines), 30),
                        "".join(lines[-20:]))

        self.assertIn("suspended", self.ctl("suspend"))
        self.assertFalse(json.loads(self.ctl("status", "--json"))["active"])
        self.ctl("resume")
        self.assertTrue(json.loads(self.ctl("status", "--json"))["active"])

        self.server.admin.delete("faults")
        self.assertTrue(wait_until(lambda: any("Backup Complete" in line for line in lines), 300),
                        "".join(lines[-20:]) + self.log()[-2000:])
        for path in paths:
            self.assertEqual(self.info(path)["state"], "backed up", path)
        history = json.loads(self.ctl("history", "--json"))
        self.assertEqual(history[0]["status"], "Completed")
        self.assertIn("Cycle 0: Completed", self.ctl("history", "show", "0"))

        # Settings: shown without the password, changed, and a folder added
        # and backed up.
        shown = self.ctl("config", "show")
        self.assertIn("FoldersToBackup = " + self.sample + "\n", shown)
        self.assertIn("PassWord = (set)\n", shown)
        self.assertNotIn("PassWord = " + PASSWORD, shown)
        self.assertIn("ThrottleManual = 50\n", self.ctl("config", "set", "ThrottleManual", "50"))
        # The engine's own setting: taken at once, kept in its own file.
        self.assertIn("UploadWorkers = 1 (default)\n", shown)
        self.assertIn("UploadWorkers = 4\n", self.ctl("config", "set", "UploadWorkers", "4"))
        self.assertIn("Upload workers: 4", self.log())
        self.ctl("config", "set", "UploadWorkers", "17", status=2)
        # A password typed on a terminal is not shown on it.
        screen = typed_on_a_terminal(self.work, [KEPTORACTL, "config", "set", "PassWord", "-"], PASSWORD)
        self.assertIn("PassWord = (set)", screen)
        self.assertTrue(screen.startswith("Password: \r\nThe engine applied the new settings."), screen)
        extra = os.path.join(self.work, "extra")
        os.makedirs(extra)
        added = os.path.join(extra, "added later.txt")
        with open(added, "wb") as f:
            f.write(b"a folder added through keptoractl")
        self.assertIn("FoldersToBackup = " + self.sample + ", " + extra + "\n", self.ctl("config", "add-folder", extra))
        self.assertTrue(wait_until(lambda: added in self.server.files(), 120), self.log()[-2000:])
        self.ctl("config", "add-folder", extra, status=1)

        self.assertIn("The engine stopped.", self.ctl("quit"))
        self.assertEqual(engine.process.wait(timeout=60), 0, "".join(engine.lines[-300:]))
        # The live view ends when the engine does.
        self.assertEqual(watch.wait(timeout=30), 3)
        self.assertIn(b"keptoractl: ", watch.stderr.read())

    @unittest.skipUnless(shutil.which("tmux"), "tmux shows the live view as a person sees it")
    def test_the_live_view_as_a_person_sees_it(self):
        make_sample_tree(self.sample, files=40)
        self.server.admin.fault("slow", ms=150)
        engine = self.engine = Engine(BINARY, self.data, self.sample, self.work)
        self.addCleanup(engine.stop)
        sockets = os.path.join(self.work, "run", "keptora", "KeptoraBackupServicePipe20")
        self.assertTrue(wait_until(lambda: os.path.exists(sockets), 60))
        # A tmux server of the test's own, with the engine's environment.
        tmux = ["tmux", "-L", "keptora-%d" % os.getpid()]
        environment = engine_environment(self.work)
        subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "30", KEPTORACTL + " watch; sleep 60"],
                       env=environment, check=True, timeout=30)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], env=environment, timeout=30)

        def pane():
            return subprocess.run(tmux + ["capture-pane", "-p"], env=environment, capture_output=True,
                                  timeout=30).stdout.decode("utf-8", "replace")

        backlog = re.compile(r"^\[[#.]+\] (\d+)/(\d+) files, ", re.M)
        current = re.compile(r"^\[[#.]+\] +\d+\.\d%  ", re.M)

        def done_files():
            """Files done by the backlog bar, or None when the bars are not drawn
            (yet, or at the moment of the capture)."""
            text = pane()
            found = backlog.search(text)
            return int(found.group(1)) if found and current.search(text) else None

        self.assertTrue(wait_until(lambda: done_files() is not None, 60), pane())
        first = done_files() or 0
        self.assertTrue(wait_until(lambda: (done_files() or 0) > first and "  " + self.sample in pane(), 120),
                        pane())
        results = [line for line in pane().splitlines() if re.match(r"^\d\d:\d\d:\d\d  ", line)]
        self.assertTrue(any(self.sample in line for line in results), pane())
        self.assertEqual(len(backlog.findall(pane())), 1, "the bars are drawn over, not repeated:\n" + pane())

        # An engine that stops answering half-way holds no command up for long.
        os.kill(engine.process.pid, signal.SIGSTOP)
        try:
            started = time.monotonic()
            stuck = keptoractl(self.work, "status", timeout=60)
            self.assertEqual(stuck.returncode, 3)
            self.assertLess(time.monotonic() - started, 15)
            self.assertIn(b"did not answer", stuck.stderr)
        finally:
            os.kill(engine.process.pid, signal.SIGCONT)

        # The view ends, and says why, when the engine goes away.
        engine.kill()
        self.assertTrue(wait_until(lambda: "keptoractl: " in pane(), 30), pane())

    def test_an_engine_that_closes_with_its_user_interface_stays_while_watch_runs(self):
        os.makedirs(self.sample)
        engine = self.engine = Engine(BINARY, self.data, self.sample, self.work)
        self.addCleanup(engine.stop)
        sockets = os.path.join(self.work, "run", "keptora", "KeptoraBackupServicePipe20")
        self.assertTrue(wait_until(lambda: os.path.exists(sockets), 60))
        self.ctl("config", "set", "closeServiceWhenUICloses", "yes")
        watch = subprocess.Popen([KEPTORACTL, "watch"], env=engine_environment(self.work), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(self.end, watch)
        # Well past the 30 silent seconds after which the engine closes.
        self.assertFalse(wait_until(lambda: engine.process.poll() is not None, 45), "the engine closed")
        watch.send_signal(signal.SIGINT)
        self.assertEqual(watch.wait(timeout=30), 0)
        # Silence from now on: the engine closes by itself, in order.
        self.assertEqual(engine.process.wait(timeout=90), 0)

    def test_the_results_page_goes_to_the_browser_of_the_program_that_asked_and_is_printed_nowhere(self):
        paths = [os.fsdecode(p) for p in make_sample_tree(self.sample, files=2)]
        engine = self.engine = Engine(BINARY, self.data, self.sample, self.work)
        self.addCleanup(engine.stop)
        folder = os.path.join(self.work, "run", "keptora")
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(folder, "KeptoraBackupServicePipe20")), 60))
        # A browser that notes the address it is given.
        opened = os.path.join(self.work, "opened")
        bin_folder = os.path.join(self.work, "bin")
        os.makedirs(bin_folder)
        with open(os.path.join(bin_folder, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%s" "$1" > "$OPENED"\necho "opening $1"\n')
        os.chmod(os.path.join(bin_folder, "xdg-open"), 0o755)
        environment = engine_environment(self.work, {"PATH": bin_folder + ":" + os.environ["PATH"], "OPENED": opened})
        secret = "p=" + PASSWORD

        # Another keptoractl serves the log socket: asking beside it is refused.
        watch = subprocess.Popen([KEPTORACTL, "watch"], env=environment, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        self.addCleanup(self.end, watch)
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(folder, "KeptoraBackupServicePipe20Log")), 30))
        beside = subprocess.run([KEPTORACTL, "results", paths[0]], env=environment, capture_output=True, timeout=60)
        self.assertEqual(beside.returncode, 1, beside)
        self.assertIn(b"another keptoractl serves it", beside.stderr)
        self.assertFalse(os.path.exists(opened))
        watch.send_signal(signal.SIGINT)
        self.assertEqual(watch.wait(timeout=30), 0)
        self.assertNotIn(secret, watch.stdout.read().decode("utf-8", "replace"))

        done = subprocess.run([KEPTORACTL, "results", paths[0]], env=environment, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done)
        self.assertIn(b"is open in the browser", done.stdout)
        for shown in (done.stdout, done.stderr):
            self.assertNotIn(secret, shown.decode("utf-8", "replace"))
        with open(opened) as f:
            address = f.read()
        self.assertRegex(address, r"^https://[^?]+/s/results\.php\?u=" + USER + "&" + secret + "&q=")
        self.assertNotIn(secret, self.log())

    def test_an_outage_shows_in_the_status_and_ends_there(self):
        paths = [os.fsdecode(p) for p in make_sample_tree(self.sample, files=200)]
        # The server's own pace: the backup is still under way when it goes.
        engine = self.engine = Engine(BINARY, self.data, self.sample, self.work, very_fast=False)
        self.addCleanup(engine.stop)
        self.assertTrue(wait_until(lambda: len(self.server.files()) >= 5, 120), self.log()[-2000:])
        self.server.stop()

        def offline():
            status = json.loads(self.ctl("status", "--json"))
            return not status["server"]["reachable"] and status["server"]["failedAttempts"] >= 3
        self.assertTrue(wait_until(offline, 90), self.ctl("status") + self.log()[-3000:])
        status = json.loads(self.ctl("status", "--json"))
        self.assertRegex(status["server"]["unreachableSince"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertNotEqual(status["server"]["lastError"], "")
        self.assertIsNone(status["bytesPerSecond"], "no rate while nothing can move")
        self.assertIsNone(status["secondsToFinish"], "no time to finish while offline")
        text = self.ctl("status")
        self.assertRegex(text, r"\nServer: +no answer since .*failed attempts; the last: ")
        self.assertIn("Rate:      -, time to finish unknown", text)
        # However long the outage, this run's log tells of it once, and sends
        # the servers no report per attempt.
        run_log = self.log().rsplit("Online Backup log", 1)[1]
        self.assertEqual(run_log.count("The servers do not answer"), 1, run_log[-6000:])
        self.assertLessEqual(run_log.count("Sending error report"), 2, run_log[-6000:])

        self.server.start()
        wait_for_backup(engine, self.server, paths, timeout=300)
        status = json.loads(self.ctl("status", "--json"))
        self.assertTrue(status["server"]["reachable"])
        self.assertNotIn("Server:", self.ctl("status"))
        self.assertEqual(self.log().rsplit("Online Backup log", 1)[1].count("The servers answer again"), 1)

    @unittest.skipUnless(os.geteuid() == 0, "needs another user to run keptoractl as")
    def test_a_user_the_engine_refuses_is_told_what_to_do(self):
        os.makedirs(self.sample)
        engine = self.engine = Engine(BINARY, self.data, self.sample, self.work)
        self.addCleanup(engine.stop)
        sockets = os.path.join(self.work, "run", "keptora")
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(sockets, "KeptoraBackupServicePipe20")), 60))
        # Everyone may reach the sockets' folder; the engine's folder lets
        # only its own user in.
        os.chmod(self.work, 0o755)
        os.chmod(os.path.dirname(sockets), 0o755)
        refused = subprocess.run([KEPTORACTL, "--sockets", sockets, "status"], user=65534, group=65534,
                                 capture_output=True, timeout=30, env={"PATH": "/usr/bin:/bin"})
        self.assertEqual(refused.returncode, 3, refused.stderr)
        self.assertRegex(refused.stderr.decode(), r"ask to be added to that group \(usermod -aG \S+ USER\)")

    def engine_laid_out_as_the_service(self):
        """Starts the engine and lays its sockets out as the service's: a
        folder its group shares (set-group-id and sticky) on a path everyone
        may follow, the engine's socket the group's. Returns the folder and
        the command socket."""
        engine = self.engine = Engine(BINARY, self.data, self.sample, self.work)
        self.addCleanup(engine.stop)
        sockets = os.path.join(self.work, "run", "keptora")
        command = os.path.join(sockets, "KeptoraBackupServicePipe20")
        self.assertTrue(wait_until(lambda: os.path.exists(command), 60))
        os.chmod(self.work, 0o755)
        os.chmod(os.path.dirname(sockets), 0o755)
        os.chmod(sockets, 0o3770)
        os.chmod(command, 0o660)
        return sockets, command

    @unittest.skipUnless(os.geteuid() == 0, "needs another user to ask as")
    def test_a_member_of_the_engines_group_has_only_what_he_may_read_sent(self):
        os.makedirs(self.sample)
        secret = os.path.join(self.work, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"root's alone")
        os.chmod(secret, 0o600)
        mine = os.path.join(self.work, "mine.txt")
        with open(mine, "wb") as f:
            f.write(b"the member's own")
        os.chown(mine, 65534, 65534)
        sockets, command = self.engine_laid_out_as_the_service()

        def send_as_member(path):
            # A manual upload (type 126) from a process in the engine's group
            # (root's) under a user of its own.
            script = ("import socket, struct, sys\n"
                      "path = sys.argv[2].encode('utf-16-le').ljust(2080, b'\\0')\n"
                      "s = socket.socket(socket.AF_UNIX)\n"
                      "s.connect(sys.argv[1])\n"
                      "s.sendall(struct.pack('<iii', 12 + 2080, 126, -1) + path)\n"
                      "s.close()\n")
            # The system's Python: the one running the tests may lie where
            # the user cannot go.
            done = subprocess.run(["/usr/bin/python3", "-c", script, command, path], user=65534, group=0, extra_groups=[],
                                  capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
        send_as_member(secret)
        self.assertTrue(wait_until(lambda: "Not sent: the user who asked (65534) may not read it" in self.log(), 30),
                        self.log()[-2000:])
        send_as_member(mine)
        self.assertTrue(wait_until(lambda: mine in self.server.files(), 60), self.log()[-2000:])
        self.assertNotIn(secret, self.server.files())

    @unittest.skipUnless(os.geteuid() == 0, "needs another user to run keptoractl as")
    def test_a_member_of_the_engines_group_gets_answers_with_no_other_keptoractl_running(self):
        os.makedirs(self.sample)
        sockets, command = self.engine_laid_out_as_the_service()
        member = dict(user=65534, group=0, extra_groups=[], capture_output=True, timeout=60,
                      env={"PATH": "/usr/bin:/bin"})
        done = subprocess.run([KEPTORACTL, "--sockets", sockets, "status", "--json"], **member)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(json.loads(done.stdout)["running"])
        self.assertFalse(os.path.exists(os.path.join(sockets, "KeptoraBackupServicePipe20Log")),
                         "the member's keptoractl took its socket away with it")

        # A socket a member made in the engine's name is not talked to.
        os.rename(command, command + ".engine")
        self.addCleanup(os.rename, command + ".engine", command)
        planter = ("import socket, sys, time\n"
                   "s = socket.socket(socket.AF_UNIX)\n"
                   "s.bind(sys.argv[1])\n"
                   "s.listen(4)\n"
                   "time.sleep(60)\n")
        planted = subprocess.Popen(["/usr/bin/python3", "-c", planter, command], user=65534, group=0, extra_groups=[])
        self.addCleanup(planted.wait)
        self.addCleanup(planted.kill)
        self.addCleanup(lambda: os.path.exists(command) and os.unlink(command))
        self.assertTrue(wait_until(lambda: os.path.exists(command), 30))
        refused = subprocess.run([KEPTORACTL, "--sockets", sockets, "status"], capture_output=True, timeout=60)
        self.assertEqual(refused.returncode, 3, refused)
        self.assertIn(b"it is not the engine's", refused.stderr)


if __name__ == "__main__":
    unittest.main()
