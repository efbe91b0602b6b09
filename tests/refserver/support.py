"""Shared fixtures: a reference server on a free port with a data folder of its
own, a protocol client and an admin client for it."""

import atexit
import os
import random
import shutil
import stat
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "refserver")
sys.path.insert(0, os.path.abspath(TOOL))

from refsrv import wire  # noqa: E402,F401
from refsrv.client import Admin, Client, Connection, Endpoint, Identity  # noqa: E402
from refsrv.protocol import Config  # noqa: E402
from refsrv.server import RefServer  # noqa: E402

LM = "2024-03-05 01:02:03"
LM2 = "2024-03-06 11:22:33"

_certs = None


def shared_certs():
    """One certificate folder for the whole run: making keys costs time."""
    global _certs
    if _certs is None:
        _certs = tempfile.mkdtemp(prefix="refserver-certs-")
        atexit.register(shutil.rmtree, _certs, True)
    return _certs


def pattern(size, seed=0):
    """Deterministic bytes, different for each seed and in every segment."""
    return random.Random(seed).randbytes(size)


def modes(folder):
    """Every path under `folder`, relative ("./" for the folder itself;
    folders end in "/"), with its permission bits."""
    found = {}
    for at, _, files in os.walk(folder):
        found[os.path.relpath(at, folder) + "/"] = stat.S_IMODE(os.lstat(at).st_mode)
        for name in files:
            path = os.path.join(at, name)
            found[os.path.relpath(path, folder)] = stat.S_IMODE(os.lstat(path).st_mode)
    return found


def not_owner_only(found):
    """The paths of `modes` that someone else could use: folders not 0700,
    files not 0600."""
    return {path: oct(mode) for path, mode in found.items() if mode != (0o700 if path.endswith("/") else 0o600)}


class ServerCase(unittest.TestCase):
    """A fresh server for each test, stopped afterwards."""

    config = {"delay": 7}

    def setUp(self):
        self.data = tempfile.mkdtemp(prefix="refserver-test-")
        self.addCleanup(shutil.rmtree, self.data, True)
        self.server = None
        self.start_server()

    def start_server(self):
        self.server = RefServer(self.data, port=0, certs_dir=shared_certs(), config=Config(**self.config)).start()
        self.addCleanup(self.server.stop)
        self.endpoint = Endpoint(self.server.port, self.server.ca_path)
        self.client = self.client_for("demo", "demo")
        self.admin = Admin(self.server.port, self.server.admin_token)
        self.addCleanup(self.admin.close)

    def restart_server(self):
        self.server.stop()
        self.start_server()

    def client_for(self, user, password, **endpoint):
        client = Client(Endpoint(self.server.port, self.server.ca_path, **endpoint) if endpoint else self.endpoint,
                        Identity(user, password))
        self.addCleanup(client.close)
        return client

    def connection(self, scheme, host):
        connection = Connection(self.endpoint, scheme, host)
        self.addCleanup(connection.close)
        return connection

    def add_account(self, user, password="pw", state="active", **extra):
        self.admin.post("accounts", dict(user=user, password=password, state=state, **extra))
        return self.client_for(user, password)

    def last_request(self):
        return self.admin.get("requests")["requests"][-1]
