"""What the server acknowledged survives a restart."""

import os
import threading

from support import LM, ServerCase, pattern

BIG = "/home/u/big.iso"


class RestartTest(ServerCase):
    def test_everything_acknowledged_survives_a_restart(self):
        small, big, half = b"tiny", pattern(3_000_000), pattern(5_000_000, seed=1)
        self.client.backup(small, "/s", LM)
        self.client.backup(big, BIG, LM)
        self.client.backup(half, "/half", LM, stop_after=2)
        self.admin.post("commands", {"user": "demo", "command": "restart_backup"})
        self.add_account("bob", "secret")
        self.client.error_report("doyouhaveit resp", "data", "/p")

        self.restart_server()

        self.assertEqual(self.admin.download("demo", "/s"), small)
        self.assertEqual(self.admin.download("demo", BIG), big)
        self.assertEqual(self.client.backup(big, BIG, LM).sent, [])
        resumed = self.client.backup(half, "/half", LM)
        self.assertEqual((resumed.resumed, resumed.sent), ([(0, 2)], [2, 3, 4]))
        self.assertEqual(self.admin.download("demo", "/half"), half)
        self.assertEqual(self.client.login_check()["remote_command"], "restart_backup")
        self.assertEqual(self.client_for("bob", "secret").login_check()["resp"], "1")
        self.assertEqual(len(self.admin.get("errors")["errors"]), 1)

    def test_torn_last_journal_line_is_cut_off(self):
        self.client.backup(b"first", "/a", LM)
        self.server.stop()
        with open(os.path.join(self.data, "versions.jsonl"), "ab") as f:
            f.write(b'{"user": "demo", "path": "/b", "si')
        self.start_server()
        self.assertEqual(self.client.backup(b"second", "/b", LM).result, "Uploaded")
        self.restart_server()
        self.assertEqual(self.admin.download("demo", "/a"), b"first")
        self.assertEqual(self.admin.download("demo", "/b"), b"second")


class GroupCommitTest(ServerCase):
    def test_no_answer_goes_out_before_the_journal_line_it_relies_on_is_on_the_disk(self):
        journal = self.server.storage.journal
        real_sync = journal.sync
        entered, release = threading.Event(), threading.Event()

        def held_sync(upto=None):
            if journal.written > journal.synced:
                entered.set()
                release.wait(30)
            real_sync(upto)

        journal.sync = held_sync
        self.addCleanup(release.set)
        results = []
        sender = threading.Thread(target=lambda: results.append(self.client.backup(b"tiny", "/s", LM)))
        sender.start()
        self.assertTrue(entered.wait(30), "the version was acknowledged without waiting for the disk")
        self.assertTrue(sender.is_alive(), "answered while its version was not yet durable")
        release.set()
        sender.join(30)
        self.assertEqual(results[0].result, "Uploaded")
        self.assertEqual(journal.synced, journal.written)
