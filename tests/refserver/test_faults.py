"""Every fault switch, server-wide and per account."""

import http.client
import socket
import ssl
import time

from support import LM, ServerCase, pattern, wire
from refsrv.client import AdminError, checkconn

SMALL = b"small file"


class AnswerFaultTest(ServerCase):
    def upload_small(self, client=None):
        return (client or self.client).send("/s.txt", SMALL, wire.file_checksum(SMALL), "", len(SMALL), -1, LM)

    def test_faults_that_decide_the_answer(self):
        for fault, expected in (
            ({"name": "maintenance"}, "resp=-99\ndelay=7\n"),
            ({"name": "account_problem", "reason": "account_full"}, "resp=2\nreason=account_full\ndelay=7\n"),
            ({"name": "account_problem"}, "resp=2\ndelay=7\n"),
            ({"name": "refuse_segments"}, "resp=0\ndelay=7\n"),
        ):
            with self.subTest(fault=fault):
                fault_id = self.admin.fault(**fault)
                self.assertEqual(self.upload_small().text, expected)
                self.assertEqual(self.admin.get("files")["users"], {})  # nothing happened
                self.admin.delete("faults", id=fault_id)
        self.assertEqual(self.upload_small()["resp"], "1")

    def test_faults_that_spoil_the_answer_of_a_request_that_took_effect(self):
        for fault, expected in (
            ({"name": "garbage", "body": "<html>oops</html>"}, "<html>oops</html>"),
            ({"name": "missing_key"}, "delay=7\n"),
            ({"name": "missing_key", "keys": ["resp", "delay"]}, ""),
            ({"name": "bad_delay"}, "resp=1\n"),
            ({"name": "bad_delay", "value": "soon"}, "resp=1\ndelay=soon\n"),
        ):
            with self.subTest(fault=fault):
                fault_id = self.admin.fault(**fault)
                self.assertEqual(self.client.login_check().text, expected)
                self.admin.delete("faults", id=fault_id)
        self.admin.fault("garbage")
        answer = self.upload_small()
        self.assertNotIn("resp", answer)
        self.assertEqual(self.admin.download("demo", "/s.txt"), SMALL)

    def test_scope_count_and_actions(self):
        bob = self.add_account("bob")
        self.admin.fault("maintenance", user="bob", times=2)
        self.admin.fault("account_problem", reason="account_expired", actions=["hi"])
        self.assertEqual(self.client.login_check()["resp"], "1")
        self.assertEqual(self.client.check("/x", "A" * 40, 1, 1, LM)["reason"], "account_expired")
        self.assertEqual([bob.login_check()["resp"] for _ in range(3)], ["-99", "-99", "1"])
        [left] = self.admin.get("faults")["faults"]
        self.assertEqual(left["name"], "account_problem")
        self.assertEqual(self.admin.delete("faults")["removed"], 1)
        self.assertEqual(self.client.check("/x", "A" * 40, 1, 1, LM)["resp"], "0")

    def test_admin_refuses_malformed_faults(self):
        for fault in ({"name": "nonsense"}, {"name": "slow"}, {"name": "slow", "ms": "10"},
                      {"name": "maintenance", "times": 0}, {"name": "maintenance", "actions": ["x"]},
                      {"name": "http_refuse", "user": "demo"}, {"name": "garbage", "colour": "red"}):
            with self.subTest(fault=fault):
                with self.assertRaises(AdminError) as caught:
                    self.admin.post("faults", fault)
                self.assertEqual(caught.exception.status, 400)

    def test_slow_answer(self):
        self.admin.fault("slow", ms=300, times=1)
        started = time.monotonic()
        self.assertEqual(self.client.login_check()["resp"], "1")
        self.assertGreaterEqual(time.monotonic() - started, 0.25)


class ConnectionFaultTest(ServerCase):
    def test_upload_dropped_after_some_bytes_then_resumed(self):
        data = pattern(3_000_000)
        self.admin.fault("drop_upload", after_bytes=500_000, times=1)
        with self.assertRaises((OSError, http.client.HTTPException)):
            self.client.backup(data, "/big", LM)
        requests = self.admin.get("requests")["requests"]
        self.assertEqual([(r.get("fault"), r.get("dropped_after")) for r in requests if r.get("action") != "hi"],
                         [("drop_upload", 500_000)])
        self.assertEqual(self.admin.get("uploads")["uploads"][0]["segments"], {})
        result = self.client.backup(data, "/big", LM)
        self.assertEqual((result.result, result.sent), ("Uploaded", [0, 1, 2]))
        self.assertEqual(self.admin.download("demo", "/big"), data)

    def test_drop_for_one_account_only(self):
        self.admin.fault("drop_upload", user="bob", after_bytes=10)
        self.assertEqual(self.client.backup(SMALL, "/s", LM).result, "Uploaded")
        bob = self.add_account("bob")
        with self.assertRaises((OSError, http.client.HTTPException)):
            bob.backup(b"bob's own file", "/s", LM)
        self.assertEqual(bob.login_check()["resp"], "1")

    def test_segments_refused_a_number_of_times(self):
        data = pattern(2_500_000)
        self.admin.fault("refuse_segments", times=2)
        result = self.client.backup(data, "/f", LM)  # up to three attempts per segment
        self.assertEqual((result.result, result.sent), ("Uploaded", [0, 1, 2]))
        self.assertEqual([r["answer"].split("\n")[0] for r in self.admin.get("requests")["requests"]
                          if r["action"] == "s"], ["resp=0", "resp=0", "resp=1", "resp=1", "resp=1"])

    def test_plain_http_refused_as_when_the_network_is_down(self):
        self.admin.fault("http_refuse")
        self.assertFalse(checkconn(self.server.port))
        self.assertEqual(self.client.login_check()["resp"], "1")  # HTTPS still answers
        self.admin.delete("faults")
        self.assertTrue(checkconn(self.server.port))


class CertificateFaultTest(ServerCase):
    def handshake(self):
        """The verification error of a TLS handshake with ws.localhost, as a
        client trusting the test authority sees it, or None when it passes."""
        context = ssl.create_default_context(cafile=self.server.ca_path)
        try:
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as raw:
                with context.wrap_socket(raw, server_hostname="ws.localhost"):
                    return None
        except ssl.SSLCertVerificationError as error:
            return error.verify_message

    def test_a_certificate_of_another_name_or_authority_is_refused(self):
        for kind, reason in (("name", "Hostname mismatch"), ("authority", "unable to get local issuer")):
            with self.subTest(kind=kind):
                self.admin.fault("tls", kind=kind, times=1)
                self.assertIn(reason, self.handshake() or "passed")
                self.assertIsNone(self.handshake(), "the fault fires once")

    def test_tls_faults_are_server_wide(self):
        for fault in ({"name": "tls"}, {"name": "tls", "kind": "expired"}, {"name": "tls", "kind": "name", "user": "demo"}):
            with self.subTest(fault=fault):
                with self.assertRaises(AdminError):
                    self.admin.fault(**fault)


class DroppedRequestTest(ServerCase):
    def test_a_request_of_any_action_can_lose_its_connection(self):
        for action, call in (("cl", lambda: self.client.login_check()),
                             ("hi", lambda: self.client.check("/x", "A" * 40, 1, 1, LM))):
            with self.subTest(action=action):
                self.admin.fault("drop_request", actions=[action], times=1)
                with self.assertRaises((http.client.HTTPException, OSError)):
                    call()
                self.assertEqual(self.last_request().get("fault"), "drop_request")
                self.assertIn(call()["resp"], ("0", "1"), "the next request is served")
