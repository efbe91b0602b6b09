"""Console start-up of the real program, as a new user would try it."""

import fcntl
import os
import tempfile
import unittest

from engine import run_engine

USAGE_TAIL = (
    "Usage: Online Backup [-u username] [-p password]\n"
    "\t[--serverPrefix [Server Prefix]]\n\t[--noStatus]\n\t[--statusCls]\n\t[--verbose]\n"
    "\t[--noLogging]\n\t[--dumpRequests]\n\t[--dumpResponses]\n\t[--dumpCrawler]\n"
    "\t[--dataFolder path-to-data-folder]\n\t[--backupFolder [backup folder(s)]]\n"
    "\t[--caCertPath path|default]\n\t[--daemon]\n"
)


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.scratch.name, "data")

    def tearDown(self):
        self.scratch.cleanup()

    def test_help_is_an_unknown_parameter(self):
        run = run_engine("--custom", "-h")
        self.assertEqual(run.status, 2, "a command line the engine does not take")
        banner = "Online Backup Client\nv0.9.8 Build 1122\n"
        self.assertTrue(run.out.startswith(banner + "Unknown parameter: -h\n\nOnline Backup Client"), run.out)
        self.assertTrue(run.out.endswith(USAGE_TAIL), run.out)

    def test_a_second_instance_leaves_the_first_ones_pid_file_alone(self):
        os.makedirs(self.data)
        pid_file = os.path.join(self.data, "keptora.pid")
        # This test process stands for a running engine: it holds the lock.
        with open(pid_file, "w") as f:
            f.write(f"{os.getpid()}\n")
        holder = open(pid_file)
        self.addCleanup(holder.close)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        run = run_engine("--custom", "--dataFolder", self.data)
        self.assertEqual(run.status, 1, "the engine did not start")
        self.assertTrue(run.out.endswith("Another instance is already running, closing...\n"), run.out)
        with open(pid_file) as f:
            self.assertEqual(f.read(), f"{os.getpid()}\n")
        self.assertFalse(os.path.exists(os.path.join(self.data, "log.txt")))

    def test_a_stale_pid_file_is_taken_over_and_the_log_starts_with_the_start_up_line(self):
        os.makedirs(self.data)
        with open(os.path.join(self.data, "keptora.pid"), "w") as f:
            f.write("1\n")  # a live process, but no engine holds the file
        run = run_engine("--custom", "--dataFolder", self.data, "--backupFolder", self.scratch.name)
        self.assertEqual(run.status, 0)
        self.assertNotIn("Another instance", run.out)
        self.assertIn("Running.....\n", run.out)
        self.assertFalse(os.path.exists(os.path.join(self.data, "keptora.pid")), "removed when the run ends")
        with open(os.path.join(self.data, "log.txt"), encoding="utf-8") as f:
            first = f.readline()
        self.assertRegex(first, r"^.+ - Thread=\d+: Thread=\d+: Online Backup service started\n$")

    def test_the_data_folder_defaults_to_keptorahome_then_application_data(self):
        home = os.path.join(self.scratch.name, "home")
        os.makedirs(home)
        folder = os.path.join(self.scratch.name, "files")
        os.makedirs(folder)
        run_engine("--custom", "--backupFolder", folder, env={"HOME": home, "XDG_DATA_HOME": ""})
        self.assertTrue(os.path.isfile(os.path.join(home, ".local/share/Online Backup/log.txt")))
        keptora_home = os.path.join(self.scratch.name, "kh")
        run_engine("--custom", "--backupFolder", folder, env={"HOME": home, "KEPTORAHOME": keptora_home})
        self.assertTrue(os.path.isfile(os.path.join(keptora_home, "log.txt")))

    def test_version_and_help_answer_before_the_service_branch(self):
        run = run_engine("--version")
        self.assertEqual((run.status, run.out), (0, "KeptoraCrawler 0.9.8 (build 1122)\n"))
        run = run_engine("--help")
        self.assertEqual(run.status, 0)
        self.assertTrue(run.out.startswith("Usage: KeptoraCrawler\n"), run.out)
        self.assertTrue(run.out.endswith(USAGE_TAIL), run.out)

    def test_without_custom_the_service_branch_runs(self):
        for args in ([], ["-h"], ["--verbose"]):
            run = run_engine(*args)
            self.assertEqual(run.status, 1, "no service manager started it: the engine did not start")
            self.assertNotIn("Online Backup Client", run.out, args)


if __name__ == "__main__":
    unittest.main()
