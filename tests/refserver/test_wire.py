"""The protocol's bytes: checksums, encodings, request bodies and answers, as
shared by the server and the test client."""

import hashlib
import unittest

import support  # noqa: F401  (puts the tool on the path)
from refsrv import wire
from refsrv.client import Identity, MultipartForm, UrlForm, make_boundary


class ChecksumTest(unittest.TestCase):
    def test_large_content_is_represented_by_its_tail_and_length(self):
        for size, hashed in (
            (1_999_999, lambda d: d),
            (2_000_000, lambda d: d + b"0" * 23 + b"2000000"),
            (2_000_001, lambda d: d[1:] + b"0" * 23 + b"2000001"),
        ):
            with self.subTest(size=size):
                data = support.pattern(size, seed=size)
                expected = hashlib.sha1(hashed(data)).hexdigest().upper()
                self.assertEqual(wire.file_checksum(data), expected)
                streamed = wire.TailChecksum()
                for i in range(0, size, 777_777):
                    streamed.update(data[i:i + 777_777])
                self.assertEqual(streamed.hexdigest(), expected)

    def test_a_change_before_the_tail_does_not_change_a_large_files_checksum(self):
        # The reason the server never trusts a large file's checksum alone.
        data = support.pattern(2_500_000)
        self.assertEqual(wire.file_checksum(data), wire.file_checksum(b"X" + data[1:]))

    def test_hex_is_upper_case(self):
        self.assertEqual(wire.file_checksum(b""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709")


class EncodingTest(unittest.TestCase):
    def test_url_encode(self):
        for text, encoded in (
            ("abcXYZ019", "abcXYZ019"),
            ("/home/a b\tc", "%2Fhome%2Fa+b+c"),
            ("\r\n", "%0D%0A"),
            ("ü-é.txt", "%C3%BC%2D%C3%A9%2Etxt"),
            ("raw\udcff", "raw%FF"),   # a file-name byte that is not UTF-8
            ("a&b=c+d%", "a%26b%3Dc%2Bd%25"),
        ):
            with self.subTest(text=text):
                self.assertEqual(wire.url_encode(text), encoded)
                self.assertTrue(wire.looks_url_encoded(encoded))
                self.assertEqual(wire.url_decode(encoded), text.replace("\t", " "))

    def test_file_time_uses_the_twelve_hour_clock_without_marker(self):
        self.assertEqual(wire.format_file_time(0), "1970-01-01 12:00:00")
        self.assertEqual(wire.format_file_time(13 * 3600 + 5 * 60 + 9), "1970-01-01 01:05:09")


class UrlEncodedBodyTest(unittest.TestCase):
    def test_engine_form_round_trip(self):
        form = UrlForm().add("a", "hi").add("cs", "AB")
        self.assertTrue(form.text.startswith("a=hi&cs="))
        self.assertTrue(Identity("u", "p").add_common_fields(UrlForm(first=False)).text.startswith("&un="))
        identity = Identity("demo", "p&ss=w rd", pc="my pc", platfm="Linux (6.1.0-13-amd64)")
        body = identity.add_common_fields(UrlForm().add("a", "cl")).body()
        self.assertTrue(body.endswith(b"its=0\0"))
        fields, notes = wire.parse_urlencoded(body)
        self.assertEqual(notes, [])
        self.assertEqual(fields["pw"], "p&ss=w rd")
        self.assertEqual(fields["pc"], "my pc")
        self.assertEqual(fields["platfm"], "Linux (6.1.0-13-amd64)")

    def test_departures_are_noted(self):
        for body, note in (
            (b"a=cl&un=x", "zero byte"),
            (b"&a=cl\0", "starts with '&'"),
            (b"bogus=1&un=x\0", "unknown field 'bogus'"),
            (b"a=cl&a=hi\0", "sent twice"),
        ):
            with self.subTest(body=body):
                _, notes = wire.parse_urlencoded(body)
                self.assertTrue(any(note in n for n in notes), notes)
        with self.assertRaises(wire.BodyError):
            wire.parse_urlencoded(b"nonsense\0")


class MultipartBodyTest(unittest.TestCase):
    def test_exact_layout(self):
        boundary = "-" * 16 + "7d53b52b2515Ab"
        body = MultipartForm(boundary).add("a", "s").add_file("fc", b"\x00\x01").body()
        self.assertEqual(body, (boundary + '\r\nContent-Disposition: form-data; name="a"\r\n\r\ns\r\n' +
                                boundary + '\r\nContent-Disposition: form-data; name="fc"\r\n\r\n').encode() +
                         b"\x00\x01" + ("\r\n" + boundary + "--\r\n").encode() + b"\0")
        self.assertRegex(make_boundary(), wire.ENGINE_BOUNDARY_RE.pattern)

    def test_file_part_may_hold_anything(self):
        form = MultipartForm().add("a", "s").add("nameoffile", "x")
        nasty = b"\r\n" + form.boundary.encode() + b"\r\nContent-Disposition: x\r\n\r\n\0" + form.boundary.encode() + b"--\r\n"
        fields, files, notes = wire.parse_multipart(form.add_file("fc", nasty).body())
        self.assertEqual((fields, files, notes), ({"a": "s", "nameoffile": "x"}, {"fc": nasty}, []))
        fields, files, _ = wire.parse_multipart(MultipartForm().add("a", "s").add_file("fc", b"").body())
        self.assertEqual(files, {"fc": b""})

    def test_broken_bodies(self):
        good = MultipartForm("-" * 16 + "7d53b52b2515Ab").add("a", "s").add_file("fc", b"data").body()
        for body, problem in (
            (good[:-10] + b"\0", "closing boundary"),
            (b"\r\n" + good, "boundary line"),
            (good.replace(b"Content-Disposition: form-data; ", b"X: "), "disposition"),
        ):
            with self.subTest(problem=problem):
                with self.assertRaisesRegex(wire.BodyError, problem):
                    wire.parse_multipart(body)
        _, _, notes = wire.parse_multipart(good[:-1])
        self.assertIn("body does not end with a zero byte", notes)


class AnswerTest(unittest.TestCase):
    def test_parsed_as_the_engine_parses(self):
        answer = wire.parse_answer("resp=1\n\ndelay=500\nunknown=1\nresume_segment=3\nremote_command=stop_backup\n"
                                   "domain_substring=eu1-\nsegsize=5\r\nresp=0\n")
        self.assertEqual(answer, {"resp": "0", "delay": "500", "resume_segment": "3",
                                  "remote_command": "stop_backup", "domain_substring": "eu1-", "segsize": "5\r"})
        self.assertEqual(wire.format_answer([("resp", "1"), ("delay", 10)]), b"resp=1\ndelay=10\n")


if __name__ == "__main__":
    unittest.main()
