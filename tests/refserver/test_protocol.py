"""Round trips of every request over the server's real transport."""

import http.client
import os
import shutil
import subprocess
import tempfile
import unittest

from support import LM, ServerCase, pattern, wire
from refsrv.client import UrlForm, checkconn


class TransportTest(ServerCase):
    def test_one_port_serves_http_and_https(self):
        self.assertTrue(checkconn(self.server.port))
        status, body = self.connection("https", self.endpoint.apps_host).request("GET", "/checkconn.html")
        self.assertEqual((status, body), (200, b"<html><body>OK</body></html>\n"))
        status, body = self.connection("https", self.endpoint.ws_host).request("GET", "/")
        self.assertEqual(status, 200)

    def test_connection_is_kept_alive(self):
        self.client.login_check()
        sock = self.client.apps.conn.sock
        self.assertEqual(self.client.login_check()["resp"], "1")
        self.assertIs(self.client.apps.conn.sock, sock)

    def test_routes_by_host_name_after_prefix_and_domain_substring(self):
        # The certificate for a name outside the standard ones is issued on
        # first use, so TLS verification passes for it too.
        client = self.client_for("demo", "demo", server_prefix="b", domain_substring="eu1-")
        self.assertEqual(client.endpoint.ws_host, "beu1-ws.localhost:%d" % self.server.port)
        self.assertEqual(client.login_check()["resp"], "1")
        self.assertEqual(client.check("/f", wire.file_checksum(b"x"), 1, 1, LM)["resp"], "0")
        self.assertEqual(self.last_request()["host"], client.endpoint.ws_host)
        # A dotted substring makes a label of its own in front.
        dotted = self.client_for("demo", "demo", domain_substring="eu1.")
        self.assertEqual(dotted.endpoint.apps_host, "eu1.apps.localhost:%d" % self.server.port)
        self.assertEqual(dotted.login_check()["resp"], "1")
        self.assertEqual(dotted.check("/f", wire.file_checksum(b"x"), 1, 1, LM)["resp"], "0")

    def test_wrong_addresses(self):
        identity = self.client.identity
        cl = identity.add_common_fields(UrlForm().add("a", "cl")).body()
        for scheme, host, path, status in (
            ("https", self.endpoint.ws_host, "/", 400),                 # a login check at the web service
            ("https", self.endpoint.apps_host, "/l/errorlog.php", 400),
            ("https", self.endpoint.apps_host, "/nothing", 404),
            ("https", "localhost:%d" % self.server.port, "/", 404),
            ("http", self.endpoint.apps_host, "/l/l.php", 403),        # the web service is HTTPS only
        ):
            with self.subTest(scheme=scheme, host=host, path=path):
                got, body = self.connection(scheme, host).request(
                    "POST", path, cl, "application/x-www-form-urlencoded")
                self.assertEqual(got, status)
                if status != 404:
                    self.assertEqual(wire.parse_answer(body.decode())["resp"], "-1")


class RequestFormTest(ServerCase):
    def test_missing_fields_are_refused_with_delay(self):
        for action, body in (
            ("cl", b"a=cl&un=demo&pw=demo\0"),
            ("hi", self.client.check_body("/f", "A" * 40, 1, 1, LM).replace(b"&ts=1", b"")),
            ("s", self.client.send_body("/f", b"x", wire.file_checksum(b"x"), "", 1, -1, LM).replace(
                b'name="fc"', b'name="other"')),
        ):
            with self.subTest(action=action):
                connection = self.client.apps if action == "cl" else self.client.ws
                answer = self.client.post(connection, "/l/l.php" if action == "cl" else "/", body,
                                          multipart=(action == "s"))
                self.assertEqual((answer.status, answer["resp"], answer["delay"]), (400, "-1", "7"))
                self.assertIn("missing fields", answer["err"])

    def test_departures_are_recorded_and_refused_when_strict(self):
        body = self.client.identity.add_common_fields(UrlForm().add("a", "cl")).body()[:-1]
        self.assertEqual(self.client.post(self.client.apps, "/l/l.php", body)["resp"], "1")
        self.assertIn("body does not end with a zero byte", self.last_request()["notes"])
        self.admin.post("config", {"strict": True})
        answer = self.client.post(self.client.apps, "/l/l.php", body)
        self.assertEqual((answer.status, answer["resp"]), (400, "-1"))
        self.assertIn("zero byte", answer["err"])
        self.assertEqual(self.client.login_check()["resp"], "1")  # the engine's own form passes

    def test_raw_values_are_read_as_sent(self):
        client = self.add_account("anna maria", "se&cret=1 %41")
        self.assertEqual(client.login_check()["resp"], "1")
        self.assertEqual(self.last_request()["fields"]["un"], "anna maria")


class AccountTest(ServerCase):
    def test_account_problems(self):
        self.admin.post("accounts", {"user": "old", "password": "pw", "state": "expired"})
        self.admin.post("accounts", {"user": "fat", "password": "pw", "state": "full"})
        self.admin.post("accounts", {"user": "off", "password": "pw", "state": "disabled"})
        for user, password, reason in (
            ("nobody", "pw", "account_not_existant"),
            ("demo", "wrong", "password_not_valid"),
            ("old", "pw", "account_expired"),
            ("fat", "pw", "account_full"),
            ("off", "pw", None),
        ):
            client = self.client_for(user, password)
            for answer in (client.login_check(), client.check("/f", "A" * 40, 1, 1, LM),
                           client.send("/f", b"x", wire.file_checksum(b"x"), "", 1, -1, LM)):
                with self.subTest(user=user, password=password, request=answer.text):
                    self.assertEqual(answer["resp"], "2")
                    self.assertEqual(answer.get("reason"), reason)
                    self.assertEqual(answer["delay"], "7")
        self.assertEqual(self.admin.get("files")["users"], {})

    def test_admin_refuses_bad_accounts(self):
        from refsrv.client import AdminError
        for document in ({"user": "x"}, {"user": "x", "password": "p", "state": "odd"}, [1]):
            with self.subTest(document=document):
                with self.assertRaises(AdminError) as caught:
                    self.admin.post("accounts", document)
                self.assertEqual(caught.exception.status, 400)


class SmallFileTest(ServerCase):
    def test_whole_file_upload_and_duplicate_check(self):
        data = pattern(300_000)
        path = "/home/u/Docs/r\u00e9sum\u00e9 final.doc"
        result = self.client.backup(data, path, LM)
        self.assertEqual((result.result, result.sent), ("Uploaded", [-1]))
        self.assertEqual(self.admin.download("demo", path), data)
        # Known by its checksum now, for any path and any account.
        again = self.client.backup(data, "/elsewhere", LM)
        self.assertEqual(again.result, "AlreadyInStowvault")
        self.assertEqual(self.add_account("bob").backup(data, path, LM).result, "AlreadyInStowvault")
        self.assertEqual(self.admin.download("bob", path), data)
        versions = self.admin.versions("demo", path)
        self.assertEqual([(v["size"], v["lm"], v["cs"]) for v in versions], [(300_000, LM, wire.file_checksum(data))])

    def test_upload_that_does_not_match_its_checksum_is_refused(self):
        data = pattern(1000)
        for cs, sent, ts in ((wire.file_checksum(b"other"), data, 1000), (wire.file_checksum(data), data[:-1], 1000)):
            answer = self.client.send("/f", sent, cs, "", ts, -1, LM)
            self.assertEqual(answer["resp"], "0")
        self.assertEqual(self.admin.get("files")["users"], {})

    def test_empty_file_and_names_that_are_not_utf8(self):
        path = "/data/caf\udce9/\udcff.bin"  # bytes 0xE9 and 0xFF of a Latin-1 name
        self.assertEqual(self.client.backup(b"", path, LM).result, "AlreadyInStowvault")
        self.assertEqual(self.client.backup(b"abc", path, LM).result, "Uploaded")
        self.assertEqual(self.admin.download("demo", path, version=1), b"")
        self.assertEqual(self.admin.download("demo", path), b"abc")

    def test_prefetch_answer_for_a_small_file_has_no_segment_size(self):
        answer = self.client.check("/f", wire.file_checksum(b"new"), 3, 3, LM, prefetch=True)
        self.assertEqual(answer, {"resp": "0", "delay": "7"})
        self.assertEqual(self.last_request()["fields"]["thr"], "p")


class LoginCheckTest(ServerCase):
    def test_commands_are_handed_out_once_and_acknowledged(self):
        for command in ("stop_backup", "start_backup"):
            self.admin.post("commands", {"user": "demo", "command": command})
        other = self.add_account("bob")
        self.assertNotIn("remote_command", other.login_check())
        self.assertEqual(self.client.login_check()["remote_command"], "stop_backup")
        self.assertEqual(self.client.ack_command("stop_backup")["resp"], "1")
        self.assertEqual(self.client.login_check()["remote_command"], "start_backup")
        self.assertNotIn("remote_command", self.client.login_check())
        state = self.admin.get("commands")
        self.assertEqual(state["queued"], {})
        self.assertEqual([(d["command"], d["acknowledged"]) for d in state["delivered"]],
                         [("stop_backup", True), ("start_backup", False)])
        self.assertEqual([a["command"] for a in state["acknowledged"]], ["stop_backup"])

    def test_domain_substring_server_wide_and_per_account(self):
        self.assertNotIn("domain_substring", self.client.login_check())
        self.admin.post("config", {"domain_substring": "eu1-"})
        self.assertEqual(self.client.login_check()["domain_substring"], "eu1-")
        self.add_account("bob", domain_substring="")
        self.assertEqual(self.client_for("bob", "pw").login_check().text, "resp=1\ndomain_substring=\ndelay=7\n")


class ErrorReportAndResultsTest(ServerCase):
    def test_error_report_is_stored_decoded(self):
        data = "Send segment failed with response: resp=0&x=1\nFile checksum: ABC"
        answer = self.client.error_report("sendfile resp", data, "/home/u/a b&c.txt")
        self.assertEqual(answer["resp"], "1")
        report = self.admin.get("errors")["errors"][-1]
        self.assertEqual((report["errorCode"], report["errorData"], report["path"], report["user"]),
                         ("sendfile resp", data, "/home/u/a b&c.txt", "demo"))

    def test_results_page_lists_the_versions(self):
        self.client.backup(b"one", "/a/f.txt", LM)
        self.client.backup(b"two", "/a/f.txt", "2024-03-05 02:00:00")
        status, page = self.client.results_page("/a/f.txt")
        self.assertEqual(status, 200)
        self.assertIn(b"2024-03-05 02:00:00", page)
        self.assertIn(wire.file_checksum(b"one").encode(), page)
        self.client.identity.password = "wrong"
        self.assertEqual(self.client.results_page("/a/f.txt")[0], 403)


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class CurlTest(ServerCase):
    """libcurl as the client, with the bodies the engine posts."""

    def curl(self, url, body=None, content_type=None, *extra):
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(body or b"")
        self.addCleanup(os.unlink, f.name)
        command = ["curl", "-sS", "--max-time", "20", "--cacert", self.server.ca_path, *extra]
        if body is not None:
            command += ["-H", "Content-Type: " + content_type, "--data-binary", "@" + f.name]
        result = subprocess.run(command + [url], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_round_trips(self):
        port = self.server.port
        self.assertIn(b"web-service host", self.curl("https://ws.localhost:%d/" % port))
        self.assertIn(b"OK", self.curl("http://apps.localhost:%d/checkconn.html" % port))
        cl = self.client.identity.add_common_fields(UrlForm().add("a", "cl")).body()
        answer = self.curl("https://apps.localhost:%d/l/l.php" % port, cl, "application/x-www-form-urlencoded")
        self.assertEqual(answer, b"resp=1\ndelay=7\n")
        # A body large enough for libcurl to ask "Expect: 100-continue".
        data = pattern(1_500_000)
        body = self.client.send_body("/big upload", data, wire.file_checksum(data), "", len(data), -1, LM)
        answer = self.curl("https://ws.localhost:%d/" % port, body, "application/octet-stream",
                           "-H", "Expect: 100-continue")
        self.assertEqual(wire.parse_answer(answer.decode())["resp"], "1")
        self.assertEqual(self.admin.download("demo", "/big upload"), data)


class ChunkedBodyTest(ServerCase):
    def test_chunked_request_body(self):
        conn = self.client.apps.conn
        body = self.client.identity.add_common_fields(UrlForm().add("a", "cl")).body()
        conn.request("POST", "/l/l.php", body=iter([body[:10], body[10:]]),
                     headers={"Content-Type": "application/x-www-form-urlencoded"}, encode_chunked=True)
        response = conn.getresponse()
        self.assertEqual(response.read(), b"resp=1\ndelay=7\n")
        self.assertIsInstance(response, http.client.HTTPResponse)


if __name__ == "__main__":
    unittest.main()
