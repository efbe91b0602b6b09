"""The user-interface link end to end: a stand-in user interface on the
real sockets follows and steers a real backup against the reference
server."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

from backup_demo import Engine, make_sample_tree, wait_for_backup, wait_until  # noqa: E402
from server_case import BINARY, ServerCase  # noqa: E402
import ui_client  # noqa: E402
from ui_client import UserInterface  # noqa: E402

SKIPPED = 10
BACKUP_ACTIVATED, BACKUP_SUSPENDED = 109, 110
FILE_NOTIFICATION, PROGRESS, ACTIVE_STATE_CHANGED = 112, 113, 118


class UserInterfaceTest(ServerCase):
    prefix = "keptora-e2e-ui-"

    def setUp(self):
        super().setUp()
        self.sockets = os.path.join(self.work, "run", "keptora")

    def start(self):
        self.engine = Engine(BINARY, self.data, self.sample, self.work)
        self.addCleanup(self.stop_engine)
        # The engine makes the sockets' folder; the user interface serves
        # its own socket there.
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(self.sockets, ui_client.COMMAND_SOCKET)), 60),
                        "".join(self.engine.lines[-20:]))
        self.ui = UserInterface(self.sockets).connect()
        self.addCleanup(self.ui.close)
        self.ui.send(ui_client.set_log_mode(0))
        return self.engine

    def stop_engine(self):
        if self.engine.process.poll() is None:
            self.engine.stop()

    def file_notifications(self, path, kind):
        return [m for m in list(self.ui.messages)
                if m.type == FILE_NOTIFICATION and m.file_notification()[0] == path and m.file_notification()[3] == kind]

    def test_a_user_interface_follows_and_steers_a_backup(self):
        paths = make_sample_tree(self.sample, files=12)
        big = os.path.join(self.sample, "Projects", "big archive.bin")
        self.server.admin.fault("slow", ms=300)
        self.start()

        status = self.ui.ask(ui_client.status_request(1), 106)
        self.assertIsNotNone(status, "the status is answered")
        self.assertEqual(status.length, 120)
        self.assertGreaterEqual(status.status()["cycles"], 1)
        details = self.ui.ask(ui_client.details_request(5), 129)
        self.assertEqual((details.request, details.details()["pid"], details.details()["data_folder"]),
                         (5, self.engine.process.pid, self.data))

        # The big file goes segment by segment through the slow server: it
        # is skipped while in flight.
        started = self.ui.wait_for(lambda m: m.type == FILE_NOTIFICATION and m.file_notification()[0] == big
                                   and m.file_notification()[3] == 0, timeout=120)
        self.assertIsNotNone(started, "the big file's start is told")
        self.assertIsNotNone(self.ui.wait_for(lambda m: m.type == PROGRESS and m.progress()[0] == big, timeout=60))
        self.ui.send(ui_client.path_request(122, big))
        skipped = self.ui.wait_for(lambda m: m.type == FILE_NOTIFICATION and m.file_notification()[0] == big
                                   and m.file_notification()[3] == 1, timeout=60)
        self.assertIsNotNone(skipped)
        self.assertEqual(skipped.file_notification()[2], SKIPPED)

        # File information, found and not.
        self.server.admin.fault("slow", ms=0)
        self.assertTrue(wait_for_backup(self.engine, self.server, paths, 300), "".join(self.engine.lines[-20:]))
        done = os.fsdecode(paths[0])
        info = self.ui.ask(ui_client.path_request(120, done, request=41), 121)
        self.assertEqual(info.request, 41)
        self.assertEqual(info.file_info()["found"], 1)
        self.assertEqual(info.file_info()["path"], done)
        self.assertEqual(info.file_info()["size"], os.path.getsize(paths[0]))
        self.assertGreater(info.file_info()["last_backup_time"], 0)
        unknown = self.ui.ask(ui_client.path_request(120, "/no/such/file", request=42), 121)
        self.assertEqual((unknown.request, unknown.file_info()["found"]), (42, 0))
        page = self.ui.ask(ui_client.shell_verb(done, "fileInfo"), 108)
        self.assertIsNotNone(page, "the shell's file information opens the results page")
        self.assertTrue(page.text(12, 1040).endswith("/s/results.php"), page.text(12, 1040))
        self.assertIn("q=", page.text(2092, 10000))

        # Backup cycles, found and not.
        cycle = self.ui.ask(ui_client.cycle_request(0, 7), 125)
        self.assertEqual(cycle.request, 7)
        self.assertIn("<ABackupCycle class_id=\"0\"", cycle.cycle_archive())
        missing = self.ui.ask(ui_client.cycle_request(999, 8), 125)
        self.assertEqual((missing.request, missing.length, missing.cycle_archive()), (8, 24, None))

        self.assertIsNotNone(self.ui.wait_for(lambda m: m.type == 100 and m.text() == "Backup Complete", timeout=90),
                             "the end of the backup is told")

        # Suspend, then the active state as the user interface asks for it.
        mark = len(self.ui.messages)
        self.ui.send(ui_client.header_only(105))
        self.assertIsNotNone(self.ui.wait_for(lambda m: m.type == BACKUP_SUSPENDED, start=mark))
        self.assertIsNotNone(self.ui.wait_for(lambda m: m.type == ACTIVE_STATE_CHANGED, start=mark))
        self.assertIsNotNone(self.ui.ask(ui_client.header_only(111), BACKUP_SUSPENDED))
        mark = len(self.ui.messages)
        self.ui.send(ui_client.header_only(104))
        self.assertIsNotNone(self.ui.wait_for(lambda m: m.type == BACKUP_ACTIVATED, start=mark))
        self.assertIsNotNone(self.ui.wait_for(lambda m: m.type == ACTIVE_STATE_CHANGED, start=mark))
        self.assertIsNotNone(self.ui.ask(ui_client.header_only(111), BACKUP_ACTIVATED))

        self.ui.send(ui_client.path_request(123, ".TXT"))
        # The status reply goes with the batch of the round that then runs
        # the queued lowering.
        self.assertIsNotNone(self.ui.ask(ui_client.status_request(1), 106))
        self.assertEqual(self.engine.stop(), 0)
        with open(os.path.join(self.data, "prop.cppma"), "rb") as f:
            settings = f.read().decode("utf-16-le", "replace")
        self.assertRegex(settings, r"<first>txt</first>\s*<second>1</second>", "the lowered extension is counted")

        # The results file: the start line, then the outcome, for each file.
        with open(os.path.join(self.data, "BackupResult.txt"), encoding="utf-8", errors="surrogateescape") as f:
            results = f.read()
        for path in map(os.fsdecode, paths):
            start = results.find(path + ": Transferring... [")
            self.assertGreaterEqual(start, 0, path)
            self.assertGreater(results.find(path + ": ->[", start), start, path)

    def test_a_settings_file_is_applied_only_when_its_namer_could_read_it(self):
        paths = make_sample_tree(self.sample, files=3)
        self.start()
        self.assertTrue(wait_for_backup(self.engine, self.server, paths, 300))
        settings = os.path.join(self.work, "new-settings.cppma")
        shutil.copy(os.path.join(self.data, "prop.cppma"), settings)
        os.chmod(settings, 0o666)  # anyone could have written it
        self.ui.send(ui_client.apply_configuration(settings, False))
        self.assertTrue(wait_until(lambda: "anyone may write it" in self.log(), 30), self.log()[-2000:])
        os.chmod(settings, 0o600)
        mark = self.log().count("New backup folders")
        self.ui.send(ui_client.apply_configuration(settings, False))
        self.assertTrue(wait_until(lambda: self.log().count("New backup folders") > mark
                                   and self.log().count("anyone may write it") == 1, 30), self.log()[-2000:])

    @unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/usr/bin/python3"),
                         "needs another user to run the client as")
    def test_another_user_cannot_reach_the_engine(self):
        make_sample_tree(self.sample, files=3)
        self.start()
        client = ("import socket, sys; s = socket.socket(socket.AF_UNIX); "
                  "s.connect(sys.argv[1]); s.sendall(bytes.fromhex(sys.argv[2]))")
        request = ui_client.header_only(105).hex()
        refused = subprocess.run(["/usr/bin/python3", "-c", client, os.path.join(self.sockets, ui_client.COMMAND_SOCKET),
                                  request], user=65534, group=65534, capture_output=True, timeout=30)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(b"PermissionError", refused.stderr)
        self.assertIsNotNone(self.ui.ask(ui_client.header_only(111), BACKUP_ACTIVATED), "still running")


if __name__ == "__main__":
    unittest.main()
