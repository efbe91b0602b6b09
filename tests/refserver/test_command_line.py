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

from support import LM, TOOL, pattern, shared_certs
from refsrv.client import Admin, Client, Endpoint, Identity

SCRIPT = os.path.join(TOOL, "refserver.py")


class ServerProcess:
    def __init__(self, test, data, *args):
        self.process = subprocess.Popen([sys.executable, SCRIPT, "--port", "0", "--data", data, *args],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        test.addCleanup(self.kill)
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline().decode() if ready else ""
        match = re.match(r"refserver listening on port (\d+), CA certificate (.+)$", line.strip())
        if not match:
            self.kill()
            raise AssertionError("no start line: %r %r" % (line, self.process.stderr.read()))
        self.port, self.ca_path = int(match.group(1)), match.group(2)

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

    def test_first_start_makes_certificates_and_the_demo_account(self):
        server = ServerProcess(self, self.data)
        self.assertEqual(server.ca_path, os.path.join(self.data, "certs", "ca.pem"))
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
        admin = Admin(server.port)
        self.addCleanup(admin.close)
        self.assertEqual(admin.download("demo", "/f"), data)
