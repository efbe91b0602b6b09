"""The server as a user starts it: one command, in a process of its own."""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from support import LM, TOOL, modes, not_owner_only, pattern, shared_certs
from refsrv.client import Admin, Client, Endpoint, Identity, read_admin_token

SCRIPT = os.path.join(TOOL, "refserver.py")


class ServerProcess:
    def __init__(self, test, data, *args, umask=-1):
        self.process = subprocess.Popen([sys.executable, SCRIPT, "--port", "0", "--data", data, *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, umask=umask)
        test.addCleanup(self.kill)
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        # The two lines come together; the second may already sit in the
        # buffer, where select would not see it.
        lines = [self.process.stdout.readline().decode().strip() for _ in range(2)] if ready else []
        match = re.match(r"refserver listening on port (\d+), CA certificate (.+)\nrefserver admin token in (.+)$",
                         "\n".join(lines))
        if not match:
            self.process.kill()
            error = self.process.stderr.read()
            self.kill()
            raise AssertionError("no start lines: %r %r" % (lines, error))
        self.port, self.ca_path, self.admin_token_path = int(match.group(1)), match.group(2), match.group(3)

    def admin(self, test):
        admin = Admin(self.port, read_admin_token(self.admin_token_path))
        test.addCleanup(admin.close)
        return admin

    def kill(self, sig=signal.SIGKILL):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        status = self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()
        return status


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="refserver-cli-")
        self.addCleanup(shutil.rmtree, self.data, True)

    def test_first_start_makes_certificates_and_the_demo_account_for_the_owner_only(self):
        server = ServerProcess(self, self.data, umask=0)
        self.assertEqual(server.ca_path, os.path.join(self.data, "certs", "ca.pem"))
        self.assertEqual(server.admin_token_path, os.path.join(self.data, "admin-token"))
        self.assertEqual(server.admin(self).get("status")["admin_token_file"], server.admin_token_path)
        found = modes(self.data)
        self.assertLessEqual({"accounts.json", "admin-token", "certs/ca.key", "certs/ca.pem", "certs/server.key",
                              "certs/server.pem", "objects/", "uploads/"}, set(found))
        self.assertEqual(not_owner_only(found), {})
        with open(os.path.join(self.data, "accounts.json")) as f:
            self.assertEqual(json.load(f)["accounts"], [{"user": "demo", "password": "demo", "state": "active"}])
        if shutil.which("curl"):
            for url, extra in (("https://ws.localhost:%d/" % server.port, ["--cacert", server.ca_path]),
                               ("http://apps.localhost:%d/checkconn.html" % server.port, [])):
                result = subprocess.run(["curl", "-sS", "--max-time", "10", *extra, url], capture_output=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout)
        self.assertEqual(server.kill(signal.SIGTERM), 0)

    def test_acknowledged_upload_survives_a_killed_server(self):
        data = pattern(2_500_000)
        args = ("--certs", shared_certs(), "--segsize", "1000000")
        server = ServerProcess(self, self.data, *args)
        client = Client(Endpoint(server.port, server.ca_path), Identity("demo", "demo"))
        self.addCleanup(client.close)
        self.assertEqual(client.backup(data, "/f", LM, stop_after=2).sent, [0, 1])
        server.kill()
        client.close()

        server = ServerProcess(self, self.data, *args)
        client = Client(Endpoint(server.port, server.ca_path), Identity("demo", "demo"))
        self.addCleanup(client.close)
        result = client.backup(data, "/f", LM)
        self.assertEqual((result.resumed, result.sent), ([(0, 2)], [2]))
        self.assertEqual(server.admin(self).download("demo", "/f"), data)
