"""The real program in the surroundings a Linux program meets: signals, a
closed output, any umask, links planted where it writes, damaged settings,
a second engine, and a run under the service manager."""

import glob
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from engine import run_engine, start_engine, wait_until


def settings_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-16-le").rstrip("\0")


def write_settings_text(path, text):
    with open(path, "wb") as f:
        f.write(text.encode("utf-16-le") + b"\0\0")


class SurroundingsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        self.data = os.path.join(self.root, "data")
        self.files = os.path.join(self.root, "files")
        os.makedirs(self.files)
        with open(os.path.join(self.files, "a.txt"), "w") as f:
            f.write("a")

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.data, name)

    def start(self, *extra, env=None, stdout=subprocess.PIPE):
        return start_engine(self.root, "--custom", "--dataFolder", self.data, "--backupFolder", self.files,
                            "--noStatus", *extra, env=env, stdout=stdout)

    def pid_in_file(self):
        try:
            with open(self.path("keptora.pid")) as f:
                return f.read()
        except OSError:
            return ""

    def started(self, process):
        """Waits until the engine took its pid file, which it does once its
        stop signals are in hand."""
        self.assertTrue(wait_until(lambda: self.pid_in_file() == f"{process.pid}\n" or process.poll() is not None))
        if process.poll() is not None:
            self.fail("the engine ended early: " + process.stderr.read().decode())

    def assert_stopped_in_order(self, process):
        self.assertEqual(process.wait(timeout=60), 0)
        for stream in (process.stdout, process.stderr):
            if stream:
                stream.close()
        self.assertFalse(os.path.exists(self.path("keptora.pid")), "the pid file is removed")
        self.assertTrue(os.path.isfile(self.path("prop.cppma")), "the settings are saved")

    def test_stop_signals_and_a_closed_output_end_the_run_in_order(self):
        for name, signal_number, close_output in (("SIGTERM", signal.SIGTERM, False),
                                                  ("SIGHUP: the terminal closed", signal.SIGHUP, False),
                                                  ("SIGINT", signal.SIGINT, False),
                                                  ("output piped into a reader that left", signal.SIGTERM, True)):
            with self.subTest(name):
                shutil.rmtree(self.data, ignore_errors=True)
                process = self.start()
                if close_output:
                    process.stdout.close()
                self.started(process)
                process.send_signal(signal_number)
                self.assert_stopped_in_order(process)

    def test_a_hostile_list_count_is_refused_and_a_stop_is_honoured(self):
        run_engine("--custom", "--dataFolder", self.data, "--backupFolder", self.files)
        text = settings_text(self.path("prop.cppma"))
        at = text.index("<count>", text.index("<FoldersToBackup>")) + len("<count>")
        text = text[:at] + "200000000" + text[text.index("</count>", at):]
        write_settings_text(self.path("prop.cppma"), text)
        process = self.start()
        self.started(process)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(timeout=60), 0)
        err = process.stderr.read().decode()
        self.assertIn("Error reading configuration file\n" + self.path("prop.cppma") + ": a list claims 200000000",
                      err)
        self.assertIn("Loaded the last good copy", err)
        kept = glob.glob(self.path("prop.cppma.damaged-*"))
        self.assertEqual(len(kept), 1)
        self.assertEqual(settings_text(kept[0]), text)

    def test_a_garbage_settings_file_without_a_good_copy_is_kept_not_overwritten(self):
        os.makedirs(self.data)
        with open(self.path("prop.cppma"), "wb") as f:
            f.write(b"\x00garbage\xff" * 50)
        run = run_engine("--custom", "--dataFolder", self.data, "--backupFolder", self.files)
        self.assertIn("Error reading configuration file\nError loading configuration\n" + self.path("prop.cppma") + ": ",
                      run.err)
        kept = glob.glob(self.path("prop.cppma.damaged-*"))
        self.assertEqual(len(kept), 1, run.err)
        with open(kept[0], "rb") as f:
            self.assertEqual(f.read(), b"\x00garbage\xff" * 50)

    def test_links_planted_where_the_engine_writes_are_never_followed(self):
        for name in ("log.txt", "prop.cppma.tmp", "runtimeConf.cppma.tmp", "keptora.pid"):
            with self.subTest(name):
                shutil.rmtree(self.data, ignore_errors=True)
                os.makedirs(self.data, exist_ok=True)
                victim = os.path.join(self.root, "victim")
                with open(victim, "w") as f:
                    f.write("precious")
                os.chmod(victim, 0o644)
                os.symlink(victim, self.path(name))
                run = run_engine("--custom", "--dataFolder", self.data, "--backupFolder", self.files)
                with open(victim) as f:
                    self.assertEqual(f.read(), "precious")
                if name.endswith(".tmp"):
                    self.assertFalse(os.path.lexists(self.path(name)), "a leftover temporary name is cleared")
                self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o644)
                if name == "keptora.pid":
                    # No other engine runs: the message names the file and the reason.
                    self.assertIn("Error writing to pid file in " + self.path(name) + "\n", run.out)
                    self.assertIn("symbolic link", run.out)
                    self.assertNotIn("Another instance", run.out)
                    self.assertEqual(run.status, 1, "the engine did not start")
                elif name == "log.txt":
                    self.assertIn("The log cannot be written: open '" + self.path("log.txt") + "': is a symbolic link",
                                  run.out)

    def test_the_data_folder_and_its_files_are_owner_only_under_any_umask(self):
        run = run_engine("--custom", "--dataFolder", self.data, "--backupFolder", self.files, umask=0)
        self.assertIn("Running.....", run.out)
        self.assertEqual(stat.S_IMODE(os.stat(self.data).st_mode), 0o700)
        names = os.listdir(self.data)
        for name in ("prop.cppma", "prop.cppma.lastgood", "runtimeConf.cppma", "log.txt"):
            self.assertIn(name, names)
        for name in names:
            # Files owner-only, folders (the cache for copies of busy files) too.
            mode = os.stat(self.path(name)).st_mode
            self.assertEqual(stat.S_IMODE(mode), 0o700 if stat.S_ISDIR(mode) else 0o600, name)
            self.assertFalse(name.endswith(".tmp"), "no temporary file is left behind")

    def test_two_engines_started_together_never_share_a_data_folder(self):
        for _ in range(5):
            first, second = self.start(), self.start()
            self.assertTrue(wait_until(lambda: first.poll() is not None or second.poll() is not None))
            loser, winner = (first, second) if first.poll() is not None else (second, first)
            self.assertEqual(loser.returncode, 1, "the engine did not start")
            self.assertIn(b"Another instance is already running, closing...\n", loser.stdout.read())
            self.assertIsNone(winner.poll(), "the winner runs on")
            winner.send_signal(signal.SIGTERM)
            self.assertEqual(winner.wait(timeout=60), 0)
            for process in (first, second):
                process.stdout.close()
                process.stderr.close()

    def test_a_data_folder_that_cannot_be_made_is_reported_as_such(self):
        blocker = os.path.join(self.root, "plain-file")
        with open(blocker, "w") as f:
            f.write("x")
        run = run_engine("--custom", "--dataFolder", os.path.join(blocker, "data"))
        self.assertEqual(run.status, 1, "the engine did not start")
        self.assertNotIn("Another instance", run.out)
        self.assertIn("Cannot use the data folder, aborting\ncreate folder '" + blocker + "/data': Not a directory",
                      run.err)

    def test_relative_folders_are_stored_whole_and_doubtful_arguments_reported(self):
        run = run_engine("--custom", "--dataFolder", "rel-data", "--backupFolder", "files", "--backupFolder",
                         "missing", "-p", "x" * 130, cwd=self.root)
        self.assertIn("Backup folder " + os.path.join(self.root, "missing") + " cannot be used: ", run.out)
        self.assertIn("The password is longer than 127 characters; only the first 127 are kept", run.out)
        runtime = settings_text(os.path.join(self.root, "rel-data", "runtimeConf.cppma"))
        self.assertIn("<item>" + self.files + "</item>", runtime)
        self.assertIn("<item>" + os.path.join(self.root, "missing") + "</item>", runtime)

    def service_environment(self):
        return {"INVOCATION_ID": "e2e", "KEPTORAHOME": self.data, "HOME": self.root, "XDG_DATA_HOME": self.files,
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_stack_use_after_return=1"}

    def test_a_service_run_survives_repeated_stop_signals_and_prints_no_status(self):
        for _ in range(3):
            process = start_engine(self.root, env=self.service_environment())
            out = []
            reader = threading.Thread(target=lambda: out.extend(process.stdout), daemon=True)
            reader.start()
            self.assertTrue(wait_until(lambda: any(b"Running....." in line for line in out)), out)
            # Long enough for a round or two of the main loop, each of which
            # prints the status block in a console run.
            time.sleep(1.5)
            for _ in range(5):
                if process.poll() is None:
                    process.send_signal(signal.SIGTERM)
            self.assertEqual(process.wait(timeout=60), 0)
            reader.join(timeout=10)
            self.assertNotIn("To Backup:", b"".join(out).decode())
            self.assertFalse(os.path.exists(self.path("keptora.pid")))
            process.stdout.close()
            process.stderr.close()


if __name__ == "__main__":
    unittest.main()


class InstallTest(unittest.TestCase):
    """Installing drives systemctl; a stand-in records what it was given."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        self.record = os.path.join(self.root, "systemctl-signals")
        self.systemctl = os.path.join(self.root, "systemctl")
        with open(self.systemctl, "w") as f:
            # Read with the shell's own builtins: a forked reader could catch
            # the shell in the middle of its own fork, with every signal held.
            f.write("#!/bin/sh\n"
                    "while IFS= read -r line; do\n"
                    f"  case $line in SigBlk*|SigIgn*) echo \"$line\" >> '{self.record}' ;; esac\n"
                    "done < /proc/$$/status\n"
                    'if [ "$1" = start ]; then sleep 60; fi\n')
        os.chmod(self.systemctl, 0o755)

    def tearDown(self):
        self.scratch.cleanup()

    def recorded(self):
        try:
            with open(self.record) as f:
                return f.read()
        except OSError:
            return ""

    def test_install_can_be_interrupted_and_its_commands_start_with_default_signals(self):
        env = {"KEPTORA_SYSTEMD_UNIT_DIR": os.path.join(self.root, "units"), "KEPTORA_SYSTEMCTL": self.systemctl}
        process = subprocess.Popen([os.environ["KEPTORA_BINARY"], "install"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   env={**os.environ, **env})
        try:
            # "start" hangs; Ctrl-C must still end the installer.
            self.assertTrue(wait_until(lambda: self.recorded().count("SigBlk") >= 3))
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=30), -signal.SIGINT)
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        for line in filter(None, self.recorded().split("\n")):
            field, mask = line.split(":")
            mask = int(mask.strip(), 16)
            if field == "SigBlk":
                self.assertEqual(mask, 0, "no signal blocked in a command the engine runs")
            else:
                self.assertEqual(mask & (1 << (signal.SIGPIPE - 1)), 0, "SIGPIPE has its default reaction")
