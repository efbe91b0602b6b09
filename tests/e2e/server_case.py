"""What the tests that back up to the reference server start from."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

import engine_settings  # noqa: E402
from backup_demo import Server, prepare_engine  # noqa: E402

BINARY = os.environ.get("KEPTORA_BINARY", "")
# The account an engine runs as when a test needs one that is not root.
NOBODY = 65534


class ServerCase(unittest.TestCase):
    """A work folder with a sample folder (not made yet), a data folder with
    the engine's settings, and a reference server of its own, running."""

    prefix = "keptora-e2e-"

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix=self.prefix)
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.sample = os.path.join(self.work, "sample")
        self.data = os.path.join(self.work, "data")
        os.makedirs(self.data)
        self.server = Server(os.path.join(self.work, "server")).start()
        self.addCleanup(self.server.stop)
        prepare_engine(BINARY, self.data, self.server, self.work)

    def log(self):
        with open(os.path.join(self.data, "log.txt"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def hand_to_account(self, uid=NOBODY):
        """Makes the work folder, all but the server's own, the account's,
        with the server's authority in a copy it may read, so that an
        engine can run as that account."""
        ca = os.path.join(self.work, "ca.pem")
        shutil.copyfile(self.server.ca, ca)
        engine_settings.point_at_server(self.data, "localhost:%d" % self.server.port, ca)
        os.chmod(self.work, 0o755)
        server_folder = os.path.join(self.work, "server")
        for top, folders, files in os.walk(self.work):
            if top == server_folder:
                folders.clear()
                continue
            os.chown(top, uid, uid)
            for name in files:
                os.chown(os.path.join(top, name), uid, uid)
