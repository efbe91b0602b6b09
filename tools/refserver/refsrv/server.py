"""The reference backup server as one object: start it, use it, stop it.

Data folder layout:
    accounts.json     the accounts (made with the account demo/demo when missing)
    commands.json     remote commands, queued, handed out and acknowledged
    certs/            the test authority (ca.pem) and the server certificates
    objects/          the content store, one file per segment
    versions.jsonl    the journal of file versions
    uploads/          unfinished uploads
    errorlog.jsonl    error reports
    admin-token       the admin interface's token, new on every start

The data folder and everything in it is for the server's owner alone.
"""

import os
import secrets
import socket
import stat
import threading

from .accounts import Accounts, Commands
from .admin import Admin
from .certs import Certificates
from .faults import Faults
from .protocol import Config, Protocol, RequestLog
from .storage import FILE_MODE, FOLDER_MODE, Storage, make_folder
from .transport import Listener

DEFAULT_PORT = 8443


def write_token_file(path, token):
    """Writes a new token file in place of any old one. A link planted at the
    path is removed, never followed, and O_EXCL refuses whatever appears there
    between the removal and the creation, so the token lands in a file of the
    server's own that no one else can read."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, FILE_MODE)
    try:
        os.fchmod(fd, FILE_MODE)
        with os.fdopen(fd, "wb", closefd=False) as f:
            f.write(token.encode("ascii"))
    finally:
        os.close(fd)


def default_data_dir():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "keptora-refserver")


class RefServer:
    def __init__(self, data_dir, port=DEFAULT_PORT, bind="localhost", accounts_path=None, certs_dir=None,
                 extra_hosts=(), config=None, verbose=False, admin_token_path=None):
        self.data_dir = os.path.abspath(data_dir)
        make_folder(self.data_dir)
        # A data folder left open by an earlier version (or made by hand) is
        # closed, which also covers the files already in it.
        if stat.S_IMODE(os.stat(self.data_dir).st_mode) != FOLDER_MODE:
            os.chmod(self.data_dir, FOLDER_MODE)
        self.admin_token = secrets.token_hex(32)
        self.admin_token_path = os.path.abspath(admin_token_path or os.path.join(self.data_dir, "admin-token"))
        write_token_file(self.admin_token_path, self.admin_token)
        self.requested_port = port
        self.bind = bind
        self.verbose = verbose
        self.config = config or Config()
        self.certs = Certificates(certs_dir or os.path.join(self.data_dir, "certs"), extra_hosts)
        self.storage = Storage(self.data_dir)
        self.accounts = Accounts(accounts_path or os.path.join(self.data_dir, "accounts.json"))
        self.commands = Commands(os.path.join(self.data_dir, "commands.json"))
        self.faults = Faults()
        self.certs.fault_hook = lambda: (self.faults.take("tls") or {}).get("kind")
        self.log = RequestLog()
        self.stop_event = threading.Event()
        self.protocol = Protocol(self.config, self.storage, self.accounts, self.commands, self.faults, self.log,
                                 self.stop_event)
        self.admin = Admin(self)
        self.connections = set()
        self.connections_lock = threading.Lock()
        self.listeners = []
        self.threads = []
        self.port = None

    @property
    def ca_path(self):
        return self.certs.ca_path

    def host_kind(self, name):
        """"ws", "apps" or None for a host name: the last label before the
        base name's own ("localhost") that ends in a subdomain tells, so a
        prefix or a domain substring in front, dotted or not ("eu1-ws",
        "eu1.apps"), is served too."""
        labels = name.split(".")[:-1]
        for label in reversed(labels):
            if label.endswith(self.config.apps_subdomain):
                return "apps"
            if label.endswith(self.config.ws_subdomain):
                return "ws"
        return None

    def track(self, sock, add):
        with self.connections_lock:
            (self.connections.add if add else self.connections.discard)(sock)
            # Counted so that tests can tell a reused connection from a new one.
            if add:
                self.connections_accepted = getattr(self, "connections_accepted", 0) + 1

    def start(self):
        if self.bind == "localhost":
            addresses = [("127.0.0.1", socket.AF_INET), ("::1", socket.AF_INET6)]
        else:
            addresses = [(self.bind, socket.AF_INET6 if ":" in self.bind else socket.AF_INET)]
        port = self.requested_port
        for i, (address, family) in enumerate(addresses):
            try:
                listener = Listener(self, (address, port), family)
            except OSError:
                if i == 0:
                    raise
                continue  # no IPv6 loopback here; IPv4 serves alone
            port = listener.server_address[1]
            self.listeners.append(listener)
        self.port = port
        for listener in self.listeners:
            thread = threading.Thread(target=listener.serve_forever, kwargs={"poll_interval": 0.1},
                                      name="refserver-%s" % listener.server_address[0], daemon=True)
            thread.start()
            self.threads.append(thread)
        return self

    def stop(self):
        self.stop_event.set()
        stoppers = [threading.Thread(target=listener.shutdown) for listener in self.listeners]
        for stopper in stoppers:
            stopper.start()
        for stopper in stoppers:
            stopper.join()
        for listener in self.listeners:
            listener.server_close()
        with self.connections_lock:
            open_connections = list(self.connections)
        for sock in open_connections:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.listeners, self.threads = [], []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
