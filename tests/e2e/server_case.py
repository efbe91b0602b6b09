"""What the tests that back up to the reference server start from."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

from backup_demo import Server, prepare_engine  # noqa: E402

BINARY = os.environ.get("KEPTORA_BINARY", "")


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
