"""Real backups: the engine against the reference server over HTTPS on
loopback, each file checked byte for byte against the server's copy."""

import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

import backup_demo  # noqa: E402
from backup_demo import USER, Engine, make_sample_tree, verify, wait_for_backup, wait_until  # noqa: E402
from server_case import BINARY, NOBODY, ServerCase  # noqa: E402
from refsrv.client import AdminError  # noqa: E402




def uploads_of(server, path):
    """The segment numbers of every upload of `path` the server saw, in order
    (its log keeps the fields as they came, URL-encoded)."""
    return [int(r["fields"].get("sn", "-2")) for r in server.admin.get("requests")["requests"]
            if r.get("action") == "s"
            and urllib.parse.unquote(r.get("fields", {}).get("nameoffile", ""), errors="surrogateescape") == path]


def written_an_hour_ago(paths):
    """The files as if written well before their backup: a file changed
    within seconds of its backup is checked again at the next start."""
    for path in paths:
        os.utime(path, (time.time() - 3600, time.time() - 3600))
    return paths


class BackupTest(ServerCase):
    prefix = "keptora-e2e-backup-"

    def setUp(self):
        super().setUp()
        self.engine = None

    def start_engine(self, very_fast=True, extra_args=()):
        self.engine = Engine(BINARY, self.data, self.sample, self.work, extra_args=extra_args, very_fast=very_fast)
        self.addCleanup(self.stop_engine, self.engine)
        return self.engine

    @staticmethod
    def stop_engine(engine):
        if engine.process.poll() is None:
            engine.stop()

    def assert_backed_up(self, paths, timeout=300):
        self.assertTrue(wait_for_backup(self.engine, self.server, paths, timeout),
                        "".join(self.engine.lines[-20:]) + self.log()[-3000:])
        count, _, mismatches = verify(self.server, paths)
        self.assertEqual(mismatches, [], "files differ from the server's copy")
        return count

    def test_the_sample_tree_arrives_byte_for_byte(self):
        paths = make_sample_tree(self.sample, files=60)
        # Copies of busy files that a killed run left in the engine's cache
        # folder go at the start; anything else there stays.
        cache = os.path.join(self.data, "cache")
        os.makedirs(os.path.join(cache, "fldAb12Cd"))
        for name in ("fldAb12Cd/report.doc", "tmpXy34Zw", "notes.txt"):
            with open(os.path.join(cache, name), "w") as f:
                f.write("copy")
        self.start_engine()
        self.assertEqual(self.assert_backed_up(paths), 61)
        self.assertEqual(sorted(os.listdir(cache)), ["notes.txt"])
        self.assertEqual(self.engine.stop(), 0)
        status = self.engine.last_status()
        self.assertEqual(status[:2], (0, 61), "the status block counts every file done")

    def test_the_default_mode_keeps_the_servers_pace(self):
        """As a user runs it (no test mode), the engine pauses between two
        files for the server's delay (10 ms here), not for its initial two
        seconds: 200 small files take seconds, where that pause alone would
        take 400."""
        os.makedirs(self.sample)
        paths = []
        for index in range(200):
            path = os.path.join(self.sample, "note-%03d.txt" % index)
            with open(path, "wb") as f:
                f.write(os.urandom(200 + index))
            paths.append(path.encode())
        self.assertEqual(self.server.admin.get("config")["delay"], 10)
        self.start_engine(very_fast=False)
        self.assert_backed_up(paths, timeout=150)
        self.assertEqual(self.engine.stop(), 0)

    def test_workers_side_by_side_send_every_file_once(self):
        paths = make_sample_tree(self.sample, files=60)
        # Each upload waits at the server, so the workers' transfers overlap.
        self.server.admin.fault("slow", ms=100, actions=["s"])
        self.start_engine(extra_args=("--uploadWorkers", "4"))
        self.assert_backed_up(paths)
        self.assertEqual(self.engine.stop(), 0)
        for path in paths:
            sent = uploads_of(self.server, os.fsdecode(path))
            self.assertEqual(len(sent), len(set(sent)), ("nothing sent twice", path, sent))

    def test_a_killed_engine_resumes_the_big_file_where_the_server_stopped(self):
        big = os.path.join(self.sample, "big.bin")
        os.makedirs(self.sample)
        with open(big, "wb") as f:
            f.write(os.urandom(6 * 1024 * 1024 + 100))
        # Slow uploads, so that the engine can be killed in the middle.
        fault = self.server.admin.fault("slow", ms=600, actions=["s"])
        engine = self.start_engine()
        self.assertTrue(wait_until(lambda: len(uploads_of(self.server, big)) >= 3, 120), "".join(engine.lines[-10:]))
        engine.kill()
        self.server.admin.delete("faults", id=str(fault))
        before = uploads_of(self.server, big)
        self.start_engine()
        self.assert_backed_up([big.encode()])
        sent = uploads_of(self.server, big)
        after = sent[len(before):]
        self.assertNotIn(before[0], after, "the segments stored before the kill are not sent again")
        # Seven segments in all; at most the one in flight at the kill twice.
        self.assertEqual(sorted(set(sent)), list(range(7)))
        self.assertLessEqual(len(sent), 8, sent)

    def test_a_resumed_upload_never_mixes_two_versions(self):
        """Killed in the middle of a big file's upload, the file then changed
        in a segment the server already holds, its time put back: the server
        keeps the unfinished upload under the same key (the checksum of the
        last 2,000,000 bytes, the size, the time in seconds). Every version it
        stores after the restart is a state the file had."""
        big = os.path.join(self.sample, "big.bin")
        os.makedirs(self.sample)
        first = bytearray(os.urandom(6 * 1024 * 1024 + 100))
        with open(big, "wb") as f:
            f.write(first)
        fault = self.server.admin.fault("slow", ms=600, actions=["s"])
        engine = self.start_engine()
        self.assertTrue(wait_until(lambda: len(uploads_of(self.server, big)) >= 3, 120), "".join(engine.lines[-10:]))
        engine.kill()
        self.server.admin.delete("faults", id=str(fault))
        before = os.stat(big)
        second = bytearray(first)
        second[1024 * 1024 + 4096] ^= 0x5A  # in segment 1, which the server holds
        with open(big, "r+b") as f:
            f.write(second)
        os.utime(big, ns=(before.st_atime_ns, before.st_mtime_ns))
        self.start_engine()
        self.assert_backed_up([big.encode()])
        states = {bytes(first), bytes(second)}
        versions = self.server.admin.versions(USER, big)
        self.assertTrue(versions)
        for version in versions:
            self.assertIn(self.server.admin.download(USER, big, version["version"]), states,
                          "version %s is no state the file had" % version["version"])

    def test_a_restart_on_an_unchanged_tree_asks_and_sends_nothing(self):
        paths = written_an_hour_ago(make_sample_tree(self.sample, files=30))
        self.start_engine()
        self.assert_backed_up(paths)
        self.assertEqual(self.engine.stop(), 0)
        for name in ("backupState_20.2.dat", "backupState2_20.2.dat", "backupResultsLogNative.dat"):
            self.assertTrue(os.path.exists(os.path.join(self.data, name)), name)
        seen = max([r["seq"] for r in self.server.admin.get("requests")["requests"]] + [0])
        engine = self.start_engine()
        # The queues come back from the files: every file done, nothing to
        # crawl or queue. A few rounds of the status block give a rebuild or
        # a re-queue the time to show.
        self.assertTrue(wait_until(lambda: sum(backup_demo.STATUS_LINE.search(l) is not None
                                               for l in engine.lines) >= 4, 60))
        self.assertEqual(engine.stop(), 0)
        self.assertNotIn("Error reading data", self.log())
        self.assertNotIn("Error deserializing backupLog", "".join(engine.lines))
        asked = [r for r in self.server.admin.get("requests")["requests"]
                 if r["seq"] > seen and r.get("action") in ("hi", "s")]
        self.assertEqual(asked, [], "nothing is checked or sent again")
        self.assertEqual(engine.last_status()[:2], (0, len(paths)))

    def test_a_kill_after_a_periodic_save_costs_nothing_saved(self):
        """The settings are saved with the queues on their schedule: after a
        kill the engine neither crawls again nor asks about files it recorded
        before the last save (the test mode saves every few seconds)."""
        paths = written_an_hour_ago(make_sample_tree(self.sample, files=30))
        engine = self.start_engine()
        self.assert_backed_up(paths)
        settings = os.path.join(self.data, "prop.cppma")
        done = time.time()
        self.assertTrue(wait_until(lambda: os.stat(settings).st_mtime > done + 1, 60),
                        "the settings are saved while the engine runs")
        engine.kill()
        seen = max([r["seq"] for r in self.server.admin.get("requests")["requests"]] + [0])
        engine = self.start_engine()
        self.assertTrue(wait_until(lambda: sum(backup_demo.STATUS_LINE.search(l) is not None
                                               for l in engine.lines) >= 4, 60))
        self.assertEqual(engine.stop(), 0)
        asked = [r for r in self.server.admin.get("requests")["requests"]
                 if r["seq"] > seen and r.get("action") in ("hi", "s")]
        self.assertEqual(asked, [], "nothing is checked or sent again")
        self.assertNotIn("Restarting crawler", self.log().split("service started")[-1])

    def test_cut_state_files_are_rebuilt_by_crawling(self):
        paths = written_an_hour_ago(make_sample_tree(self.sample, files=20))
        self.start_engine()
        self.assert_backed_up(paths)
        self.assertEqual(self.engine.stop(), 0)
        done = os.path.join(self.data, "backupState2_20.2.dat")
        for path in (done, os.path.join(self.data, "backupResultsLogNative.dat")):
            with open(path, "rb") as f:
                whole = f.read()
            with open(path, "wb") as f:
                f.write(whole[:len(whole) // 2])
        engine = self.start_engine()
        # The done set is gone with the damage: the crawl finds every file
        # again, and the server, which has them, is asked about each.
        self.assertTrue(wait_until(lambda: "Crawl pass finished" in self.log().split("Error reading data")[-1], 60),
                        self.log()[-2000:])
        self.assert_backed_up(paths)
        self.assertEqual(engine.stop(), 0)
        self.assertIn("Error reading data\n" + done, self.log())
        self.assertIn("Error deserializing backupLog", "".join(engine.lines))

    def test_a_server_that_goes_away_and_comes_back_gets_everything(self):
        paths = make_sample_tree(self.sample, files=30)
        self.server.admin.fault("slow", ms=150)
        self.start_engine()
        self.assertTrue(wait_until(lambda: len(self.server.files()) >= 5, 120))
        self.server.stop()
        time.sleep(3)  # the engine meets a server that is down for a while
        self.server.start()
        self.assertTrue(self.engine.process.poll() is None, "the engine keeps running")
        self.assert_backed_up(paths)
        # Files are not failed over and over while the server is away.
        self.assertLessEqual(self.log().count(": NetworkDown"), len(paths))

    def test_maintenance_pauses_the_backup_and_it_recovers(self):
        paths = make_sample_tree(self.sample, files=10)
        self.server.admin.fault("maintenance", times=4, actions=["hi"])
        self.start_engine()
        self.assert_backed_up(paths)
        answers = [r["answer"] for r in self.server.admin.get("requests")["requests"]]
        self.assertEqual(sum("resp=-99" in a for a in answers), 4)

    def test_an_account_problem_is_reported_and_nothing_is_lost(self):
        paths = make_sample_tree(self.sample, files=10)
        self.server.admin.fault("account_problem", times=2, actions=["hi"], reason="account_full")
        self.start_engine()
        self.assert_backed_up(paths)
        self.assertIn("ProblemWithUserAccount", self.log())

    def test_a_file_deleted_after_queueing_leaves_the_queue(self):
        os.makedirs(self.sample)
        paths = []
        for index in range(12):
            path = os.path.join(self.sample, "file-%02d.txt" % index)
            with open(path, "wb") as f:
                f.write(b"x" * (100 + index))
            paths.append(path.encode())
        # Last in the queue: written long ago.
        victim = os.path.join(self.sample, "old.bin")
        with open(victim, "wb") as f:
            f.write(b"y" * 5000)
        os.utime(victim, (1e9, 1e9))
        self.server.admin.fault("slow", ms=400)
        engine = self.start_engine()
        # Every file queued or done, and the old one still waiting.
        self.assertTrue(wait_until(lambda: sum((engine.last_status() or (0, 0, True))[:2]) >= 13, 60),
                        "".join(engine.lines[-10:]))
        self.assertNotIn(victim, self.server.files())
        os.unlink(victim)
        self.assert_backed_up(paths)
        self.assertIn("File not found, deleting from queue: " + victim, self.log())
        self.assertNotIn(victim, self.server.files())

    def test_files_written_after_the_crawl_come_through_the_watcher(self):
        paths = make_sample_tree(self.sample, files=10)
        self.start_engine()
        self.assert_backed_up(paths)
        # A new crawl pass may follow a completed backup cycle; what is
        # asked here is that the watcher found the files before any did.
        since = len(self.log())
        late = os.path.join(self.sample, "late.txt")
        fresh = os.path.join(self.sample, "new-folder", "inner", "fresh.txt")
        with open(late, "wb") as f:
            f.write(b"written after the crawl")
        os.makedirs(os.path.dirname(fresh))
        with open(fresh, "wb") as f:
            f.write(b"in a folder made after the crawl")
        # A file may be seen while still empty and sent so; its written
        # content must follow.
        written = [late.encode(), fresh.encode()]

        def arrived():
            try:
                return not verify(self.server, written)[2]
            except AdminError:  # not on the server yet
                return False
        self.assertTrue(wait_until(arrived, 30),
                        "".join(self.engine.lines[-20:]) + self.log()[-3000:])
        after = self.log()[since:]
        restart = after.find("Restarting crawler")
        for path in (late, fresh):
            found = after.find("Transferring " + path + " ")
            self.assertTrue(found >= 0 and (restart < 0 or found < restart),
                            "%s found by the watcher, not by a new crawl pass:\n%s" % (path, after[-6000:]))

    @unittest.skipUnless(os.geteuid() == 0, "needs another account to run the engine as")
    def test_an_ordinary_account_follows_a_renamed_folder_by_inotify(self):
        """Root's engine watches by fanotify (the test above); an ordinary
        account's has inotify, a watch per folder, which must follow a
        folder that is renamed."""
        paths = make_sample_tree(self.sample, files=10)
        moving = os.path.join(self.sample, "moving", "deep")
        os.makedirs(moving)
        with open(os.path.join(moving, "before.txt"), "wb") as f:
            f.write(b"there before the rename")
        paths.append(os.path.join(moving, "before.txt").encode())
        self.hand_to_account()
        self.engine = Engine(BINARY, self.data, self.sample, self.work, env={"HOME": self.work}, user=NOBODY)
        self.addCleanup(self.stop_engine, self.engine)
        self.assert_backed_up(paths)
        run_log = self.log().rsplit("Online Backup log", 1)[1]
        # An ordinary account may make a notifier of fanotify, but may not
        # mark a file system with it.
        self.assertIn("watching folder by folder", run_log)

        since = len(self.log())
        renamed = os.path.join(self.sample, "renamed")
        os.rename(os.path.join(self.sample, "moving"), renamed)
        fresh = os.path.join(renamed, "deep", "fresh.txt")
        with open(fresh, "wb") as f:
            f.write(b"written into the renamed folder")
        os.chown(fresh, NOBODY, NOBODY)

        def arrived():
            try:
                return not verify(self.server, [fresh.encode()])[2]
            except AdminError:  # not on the server yet
                return False
        self.assertTrue(wait_until(arrived, 30), "".join(self.engine.lines[-20:]) + self.log()[-3000:])
        after = self.log()[since:]
        restart = after.find("Restarting crawler")
        found = after.find("Transferring " + fresh + " ")
        self.assertTrue(found >= 0 and (restart < 0 or found < restart),
                        "found by the watcher, not by a new crawl pass:\n" + after[-6000:])

    def acknowledged(self, command):
        return [a for a in self.server.admin.get("commands")["acknowledged"] if a["command"] == command]

    def test_the_servers_suspend_and_resume_the_backup_at_its_login_checks(self):
        paths = make_sample_tree(self.sample, files=10)
        self.start_engine()
        self.assert_backed_up(paths)
        self.server.admin.post("commands", {"user": USER, "command": "stop_backup"})
        # The test mode checks the login every 20 seconds.
        self.assertTrue(wait_until(lambda: self.acknowledged("stop_backup"), 90), self.log()[-2000:])
        self.assertTrue(wait_until(lambda: "Carried out the server's command: stop_backup" in self.log(), 30))
        # Suspended: a file made now waits, though the crawler of a running
        # backup would find it within seconds.
        late = os.path.join(self.sample, "late.txt")
        with open(late, "wb") as f:
            f.write(b"made while the backup was suspended")
        self.assertFalse(wait_until(lambda: late in self.server.files(), 15),
                         "a suspended backup uploads nothing")
        self.server.admin.post("commands", {"user": USER, "command": "start_backup"})
        self.assertTrue(wait_until(lambda: self.acknowledged("start_backup"), 90), self.log()[-2000:])
        self.assert_backed_up([late.encode()])
        self.assertTrue(self.engine.process.poll() is None)


if __name__ == "__main__":
    unittest.main()
