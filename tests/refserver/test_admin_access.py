"""Who may use the admin interface, and who may read what the server keeps."""

import json
import os
import shutil
import stat
import tempfile
import unittest

from support import LM, ServerCase, modes, not_owner_only, pattern
from refsrv.client import Admin, AdminError, Client, Endpoint, Identity, read_admin_token
from refsrv.protocol import Config
from refsrv.server import RefServer


class AdminTokenTest(ServerCase):
    def test_calls_without_the_right_token_are_refused_and_change_nothing(self):
        self.client.backup(b"private", "/secret.txt", LM)
        token = self.server.admin_token
        refused = {
            "no token": {},
            "empty token": {"X-Admin-Token": ""},
            "wrong token": {"X-Admin-Token": "0" * 64},
            "token cut short": {"X-Admin-Token": token[:-1]},
            "token with more after it": {"X-Admin-Token": token + "0"},
            "non-ASCII token": {"X-Admin-Token": "\u00e9" * 64},
            "wrong bearer token": {"Authorization": "Bearer " + "0" * 64},
            "token under another scheme": {"Authorization": "Basic " + token},
        }
        calls = [("GET", "/admin/accounts", None),
                 ("GET", "/admin/download?user=demo&path=/secret.txt", None),
                 ("POST", "/admin/accounts", {"user": "eve", "password": "x"}),
                 ("POST", "/admin/config", {"strict": True}),
                 ("DELETE", "/admin/accounts?user=demo", None)]
        connection = self.connection("http", "localhost:%d" % self.server.port)

        def call(method, path, document, headers):
            body = json.dumps(document).encode() if document is not None else None
            return connection.request(method, path, body, "application/json" if body else None, headers)

        def state():
            return self.admin.get("accounts"), self.admin.get("config"), self.admin.get("files")

        before = state()
        for case, headers in refused.items():
            for method, path, document in calls:
                with self.subTest(case, call="%s %s" % (method, path)):
                    status, raw = call(method, path, document, headers)
                    self.assertEqual(status, 403)
                    self.assertIn("error", json.loads(raw))
        self.assertEqual(state(), before)

        # The same calls with the token, as a bearer token this time, are served.
        for method, path, document in calls:
            with self.subTest("bearer token", call="%s %s" % (method, path)):
                status, raw = call(method, path, document, {"Authorization": "Bearer " + token})
                self.assertEqual(status, 200, raw)
        self.assertEqual([a["user"] for a in self.admin.get("accounts")["accounts"]], ["eve"])

    def test_each_start_writes_a_new_token_in_its_own_file_never_through_a_link(self):
        path = self.server.admin_token_path
        self.assertEqual(path, os.path.join(self.data, "admin-token"))
        elsewhere = tempfile.mkdtemp(prefix="refserver-elsewhere-")
        self.addCleanup(shutil.rmtree, elsewhere, True)
        for case, target_content in (("to a file", "someone's file\n"), ("to nothing", None)):
            with self.subTest(case):
                target = os.path.join(elsewhere, case)
                if target_content is not None:
                    with open(target, "w") as f:
                        f.write(target_content)
                old_token = self.server.admin_token
                self.server.stop()
                os.unlink(path)
                os.symlink(target, path)
                self.start_server()

                if target_content is None:
                    self.assertFalse(os.path.lexists(target))
                else:
                    with open(target) as f:
                        self.assertEqual(f.read(), target_content)
                self.assertTrue(stat.S_ISREG(os.lstat(path).st_mode))
                self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o600)
                self.assertEqual(read_admin_token(path), self.server.admin_token)
                self.assertNotEqual(self.server.admin_token, old_token)
                stale = Admin(self.server.port, old_token)
                self.addCleanup(stale.close)
                with self.assertRaises(AdminError) as refused:
                    stale.get("status")
                self.assertEqual(refused.exception.status, 403)
                self.assertEqual(self.admin.get("status")["port"], self.server.port)


class OwnerOnlyTest(unittest.TestCase):
    def test_everything_the_server_writes_is_owner_only_whatever_the_umask(self):
        root = tempfile.mkdtemp(prefix="refserver-modes-")
        self.addCleanup(shutil.rmtree, root, True)
        self.addCleanup(os.umask, os.umask(0))
        data = os.path.join(root, "made", "by the server")
        server = RefServer(data, port=0, config=Config(delay=7, segsize=1_000_000)).start()
        self.addCleanup(server.stop)
        client = Client(Endpoint(server.port, server.ca_path), Identity("demo", "demo"))
        self.addCleanup(client.close)
        admin = Admin(server.port, server.admin_token)
        self.addCleanup(admin.close)

        client.backup(b"small", "/s", LM)
        client.backup(pattern(2_500_000), "/big", LM, stop_after=1)  # leaves an unfinished upload
        client.error_report("doyouhaveit resp", "data", "/p")
        admin.post("accounts", {"user": "bob", "password": "secret"})
        admin.post("commands", {"user": "demo", "command": "stop_backup"})
        server.certs.context_for("eu1-ws.localhost")  # a certificate issued on demand

        found = modes(root)
        kept = {p[len("made/by the server/"):] for p in found if p.startswith("made/by the server/")}
        self.assertIn("made/", found)
        self.assertLessEqual({"accounts.json", "commands.json", "versions.jsonl", "errorlog.jsonl", "admin-token",
                              "objects/", "certs/ca.key", "certs/ca.pem", "certs/server.key", "certs/server.pem",
                              "certs/hosts/eu1-ws.localhost.pem"}, kept)
        self.assertTrue(any(p.startswith("uploads/") and p.endswith(".json") for p in kept))
        self.assertEqual(not_owner_only(found), {})

        # A data folder left open (by an earlier version, or by hand) is closed on the next start.
        server.stop()
        os.chmod(data, 0o755)
        RefServer(data, port=0)
        self.assertEqual(stat.S_IMODE(os.stat(data).st_mode), 0o700)


if __name__ == "__main__":
    unittest.main()
