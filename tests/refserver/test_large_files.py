"""The upload policy for files the checksum does not cover whole: segments,
resume, verification of the assembled file, new versions."""

from support import LM, LM2, ServerCase, pattern, wire
from refsrv.client import AdminError

PATH = "/home/u/video.mkv"
MB5 = 5_000_000


class WholeFileCheckTest(ServerCase):
    def test_checksum_alone_settles_only_files_it_covers_whole(self):
        for size, second_check in ((2_000_000, "1"), (2_000_001, "0")):
            with self.subTest(size=size):
                data = pattern(size, seed=size)
                path = "/f%d" % size
                self.assertEqual(self.client.backup(data, path, LM).result, "Uploaded")
                answer = self.client.check(path, wire.file_checksum(data), size, size, LM)
                self.assertEqual(answer["resp"], second_check)
                if second_check == "0":
                    self.assertEqual(answer["segsize"], "1048576")

    def test_changed_start_of_a_held_file_is_found(self):
        data = pattern(MB5)
        self.client.backup(data, PATH, LM)
        changed = b"\xff" + data[1:]
        self.assertEqual(wire.file_checksum(changed), wire.file_checksum(data))
        result = self.client.backup(changed, PATH, LM2)
        self.assertEqual((result.result, result.sent, result.have, result.resumed),
                         ("Uploaded", [0], [1, 2, 3, 4], []))
        self.assertEqual(self.admin.download("demo", PATH), changed)
        self.assertEqual(self.admin.download("demo", PATH, version=1), data)
        self.assertEqual([v["lm"] for v in self.admin.versions("demo", PATH)], [LM, LM2])

    def test_unchanged_file_again_sends_nothing_and_adds_no_version(self):
        data = pattern(MB5)
        self.client.backup(data, PATH, LM)
        again = self.client.backup(data, PATH, LM)
        self.assertEqual((again.result, again.sent), ("AlreadyInStowvault", []))
        self.assertEqual(len(self.admin.versions("demo", PATH)), 1)

    def test_segment_size_is_configurable_up_to_the_checksum_tail(self):
        self.admin.post("config", {"segsize": 2_000_000})
        result = self.client.backup(pattern(MB5), PATH, LM)
        self.assertEqual((result.segsize, result.sent), (2_000_000, [0, 1, 2]))
        for bad in (2_000_001, 0):
            with self.assertRaises(AdminError):
                self.admin.post("config", {"segsize": bad})


class ResumeTest(ServerCase):
    def test_stop_and_resume_half_way(self):
        data = pattern(MB5)
        first = self.client.backup(data, PATH, LM, stop_after=3)
        self.assertEqual((first.result, first.sent), ("Stopped", [0, 1, 2]))
        self.assertEqual(self.admin.get("files")["users"], {})
        [upload] = self.admin.get("uploads")["uploads"]
        self.assertEqual(sorted(upload["segments"]), ["0", "1", "2"])
        second = self.client.backup(data, PATH, LM)
        self.assertEqual((second.result, second.have, second.resumed, second.sent),
                         ("Uploaded", [0], [(0, 3)], [3, 4]))
        self.assertEqual(self.admin.download("demo", PATH), data)
        self.assertEqual(self.admin.get("uploads")["uploads"], [])

    def test_no_resume_across_file_versions_or_accounts(self):
        data = pattern(MB5)
        self.client.backup(data, PATH, LM, stop_after=3)
        # Another account, and another version of the path, see the segments
        # as held but are not told to skip ahead.
        bob = self.add_account("bob").backup(data, PATH, LM)
        self.assertEqual((bob.have, bob.resumed, bob.sent), ([0, 1, 2], [], [3, 4]))
        newer = self.client.backup(data, PATH, LM2)
        self.assertEqual((newer.have, newer.resumed), ([0, 1, 2, 3, 4], []))
        # Starting the newer version dropped the unfinished older one.
        self.assertEqual(self.admin.get("uploads")["uploads"], [])


class SegmentTest(ServerCase):
    def test_segment_that_does_not_match_its_checksum_is_refused(self):
        data = pattern(MB5)
        cs = wire.file_checksum(data)
        self.assertEqual(self.client.check(PATH, cs, MB5, MB5, LM)["segsize"], "1048576")
        piece = data[:1_048_576]
        answer = self.client.send(PATH, b"\0" + piece[1:], cs, wire.file_checksum(piece), MB5, 0, LM)
        self.assertEqual(answer["resp"], "0")
        self.assertEqual(self.admin.get("uploads")["uploads"][0]["segments"], {})
        self.assertEqual(self.client.send(PATH, piece, cs, wire.file_checksum(piece), MB5, 0, LM)["resp"], "1")

    def test_segments_must_follow_the_announced_segment_size(self):
        data = pattern(MB5)
        cs = wire.file_checksum(data)
        self.client.check(PATH, cs, MB5, MB5, LM)
        for index, length in ((0, 1000), (4, 1_048_576), (5, 1)):
            with self.subTest(index=index, length=length):
                piece = data[:length]
                answer = self.client.check(PATH, cs, length, MB5, LM, index, wire.file_checksum(piece))
                self.assertEqual((answer.status, answer["resp"]), (400, "-1"))
                answer = self.client.send(PATH, piece, cs, wire.file_checksum(piece), MB5, index, LM)
                self.assertEqual((answer.status, answer["resp"]), (400, "-1"))

    def test_final_check_verifies_the_assembled_file(self):
        data = pattern(MB5)
        claimed = wire.file_checksum(pattern(MB5, seed=9))  # not the checksum of these bytes
        self.client.check(PATH, claimed, MB5, MB5, LM)
        for i in range(5):
            piece = data[i * 1_048_576:(i + 1) * 1_048_576]
            self.assertEqual(self.client.send(PATH, piece, claimed, wire.file_checksum(piece), MB5, i, LM)["resp"], "1")
        final = self.client.check(PATH, claimed, MB5, MB5, LM)
        self.assertEqual(final["resp"], "0")
        self.assertEqual(self.admin.get("files")["users"], {})

    def test_final_check_before_every_segment_arrived(self):
        data = pattern(MB5)
        self.client.backup(data, PATH, LM, stop_after=4)
        answer = self.client.check(PATH, wire.file_checksum(data), MB5, MB5, LM)
        self.assertEqual((answer["resp"], answer["segsize"]), ("0", "1048576"))
        self.assertEqual(self.admin.get("files")["users"], {})
