"""The server's TLS certificates, made by make-certs.sh with the openssl
command line.

The server certificate names localhost, ws.localhost, apps.localhost and any
extra host given. A client that adds a domain substring or a server prefix
asks for other names under .localhost ("eu1-ws.localhost"); a wildcard does
not cover those for libcurl, so the server issues a certificate for such a
name the first time a client asks for it (by SNI), signed by the same test
authority and kept in the certificate folder.
"""

import os
import re
import ssl
import subprocess
import threading

MAKE_CERTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "make-certs.sh")
STANDARD_NAMES = ("localhost", "ws.localhost", "apps.localhost")
_ISSUABLE_RE = re.compile(r"^[a-z0-9]([a-z0-9-]{0,62}\.)*localhost$")


class Certificates:
    def __init__(self, folder, extra_hosts=()):
        self.folder = os.path.abspath(folder)
        self.ca_path = os.path.join(self.folder, "ca.pem")
        self.names = set(STANDARD_NAMES) | {h.lower() for h in extra_hosts}
        needed = ("ca.pem", "ca.key", "server.key", "server.pem")
        if extra_hosts or not all(os.path.exists(os.path.join(self.folder, n)) for n in needed):
            self._run(*extra_hosts)
        self.context = self._context(os.path.join(self.folder, "server.pem"))
        self.context.sni_callback = self._choose
        self.lock = threading.Lock()
        self.host_contexts = {}
        # Called at each handshake: the kind of a certificate fault to
        # present ("name", "authority") or None.
        self.fault_hook = None
        self.fault_contexts = {}

    def _run(self, *args):
        result = subprocess.run(["sh", MAKE_CERTS, self.folder, *args], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("make-certs.sh failed: %s" % result.stderr.strip())

    def _context(self, cert):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(cert, os.path.join(self.folder, "server.key"))
        return context

    def context_for(self, name):
        """The context whose certificate covers `name`, issuing one if needed;
        None for names the default certificate serves or that are not issued."""
        name = (name or "").lower()
        if name in self.names or not _ISSUABLE_RE.match(name) or len(name) > 200:
            return None
        with self.lock:
            context = self.host_contexts.get(name)
            if context is None:
                cert = os.path.join(self.folder, "hosts", name + ".pem")
                if not os.path.exists(cert):
                    self._run("--host", name)
                context = self.host_contexts[name] = self._context(cert)
            return context

    def fault_context(self, kind):
        """A context whose certificate a client trusting ca.pem refuses: one
        for another name by the test authority, or one for the usual names
        by an authority of its own."""
        with self.lock:
            context = self.fault_contexts.get(kind)
            if context is None:
                if kind == "name":
                    cert = os.path.join(self.folder, "hosts", "another-name.invalid.pem")
                    if not os.path.exists(cert):
                        self._run("--host", "another-name.invalid")
                    context = self._context(cert)
                else:
                    other = os.path.join(self.folder, "other-authority")
                    if not os.path.exists(os.path.join(other, "server.pem")):
                        self._run_in(other)
                    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                    context.load_cert_chain(os.path.join(other, "server.pem"), os.path.join(other, "server.key"))
                self.fault_contexts[kind] = context
            return context

    def _run_in(self, folder):
        result = subprocess.run(["sh", MAKE_CERTS, folder], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("make-certs.sh failed: %s" % result.stderr.strip())

    def _choose(self, ssl_socket, server_name, _context):
        kind = self.fault_hook() if self.fault_hook is not None else None
        if kind is not None:
            try:
                ssl_socket.context = self.fault_context(kind)
            except Exception:
                pass
            return None
        try:
            context = self.context_for(server_name)
        except Exception:
            return None
        if context is not None:
            ssl_socket.context = context
        return None
