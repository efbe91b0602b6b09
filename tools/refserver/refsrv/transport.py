"""One port for plain HTTP and HTTPS: the first byte of a connection tells
them apart (a TLS connection starts with a handshake record, 0x16). Threaded,
one thread per connection, with keep-alive.

Requests are routed by the host name they name: the last label before the
base name's that ends in the application subdomain ("apps", "eu1-apps",
"eu1.apps") makes the application host, one ending in the web-service
subdomain ("ws", "xws", "eu1.ws") the web-service host; paths under
/admin/ go to the admin interface on any host name (loopback clients with the
admin token only).
"""

import http.server
import ipaddress
import re
import socket
import socketserver
import ssl
import sys
import traceback

from . import pages
from .protocol import MULTIPART_TYPE, DropConnection, Request
from .storage import now_text

MAX_BODY = 64 * 1024 * 1024
_USER_RE = re.compile(rb'\r\nContent-Disposition: form-data; name="un"\r\n\r\n([^\r]*)\r\n')


class Dropped(Exception):
    """The connection was closed on purpose, without an answer."""


def drop(sock):
    """Closes a connection at once, with a reset rather than an orderly end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def is_loopback(address):
    try:
        ip = ipaddress.ip_address(address.split("%")[0])
    except ValueError:
        return False
    if isinstance(ip, ipaddress.IPv6Address) and ip.ipv4_mapped:
        ip = ip.ipv4_mapped
    return ip.is_loopback


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "refserver"
    sys_version = ""
    timeout = 300  # an idle keep-alive connection is closed after this long

    # -- connection

    def setup(self):
        app = self.server.app
        sock = self.request
        sock.settimeout(30)
        # Answers are small and go out as headers then body: without this the
        # client's delayed acknowledgement holds every answer back.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            first = sock.recv(1, socket.MSG_PEEK)
        except OSError:
            first = b""
        if not first:
            raise Dropped()
        if first == b"\x16":
            self.scheme = "https"
            self.request = app.certs.context.wrap_socket(sock, server_side=True)
        else:
            self.scheme = "http"
        app.track(self.request, True)
        super().setup()

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass
        self.server.app.track(self.request, False)
        try:
            self.request.close()
        except OSError:
            pass

    def log_message(self, format, *args):
        if self.server.app.verbose:
            sys.stderr.write("refserver: %s %s\n" % (self.address_string(), format % args))

    # -- requests

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def _dispatch(self, method):
        app = self.server.app
        host = self.headers.get("Host", "")
        name = re.sub(r":\d+$", "", host).strip("[]").lower()
        path, _, query = self.path.partition("?")
        try:
            if path == "/admin" or path.startswith("/admin/"):
                body = self._read_body() if method == "POST" else b""
                if not is_loopback(self.client_address[0]):
                    return self._send(403, "text/plain", b"the admin interface is for loopback clients only\n")
                return self._send(*app.admin.handle(method, path, query, body, self.headers))
            if self.scheme == "http" and app.faults.take("http_refuse") is not None:
                # The network is down: the connection ends without an answer.
                raise Dropped()
            kind = app.host_kind(name)
            if kind == "apps" and method == "GET" and path == "/checkconn.html":
                return self._send(200, "text/html", pages.CHECKCONN)
            if kind == "apps" and method == "GET" and path == "/s/results.php":
                status, page = pages.results_page(query, app.storage, app.accounts)
                return self._send(status, "text/html; charset=utf-8", page)
            if kind == "ws" and method == "GET":
                return self._send(200, "text/plain", b"Keptora reference backup server: web-service host\n")
            if kind == "apps" and method == "GET" and path == "/":
                return self._send(200, "text/plain", b"Keptora reference backup server: application host\n")
            endpoint = None
            if method == "POST" and kind == "ws":
                endpoint = "ws"
            elif method == "POST" and kind == "apps":
                endpoint = {"/l/l.php": "login", "/l/errorlog.php": "errorlog"}.get(path)
            if endpoint is None:
                self._read_body()
                return self._send(404, "text/plain", b"no such page\n")
            body = self._read_body(upload=(endpoint == "ws"))
            request = Request(self.scheme, host, endpoint, path, self.headers.get("Content-Type"), body)
            answer = app.protocol.handle(request)
            self._send(answer.status, "text/plain; charset=utf-8", answer.body())
        except (Dropped, DropConnection):
            self.close_connection = True
            drop(self.request)
        except _TooLarge:
            self.close_connection = True
            self._send(413, "text/plain", b"request body too large\n")
        except (OSError, ssl.SSLError):
            self.close_connection = True
        except Exception:
            # A fault of the server itself: answer outside the protocol rather
            # than leave the client waiting, and show what happened.
            traceback.print_exc()
            self.close_connection = True
            self._send(500, "text/plain", b"resp=-1\nerror_type=server\nerr=internal error\n")

    def _send(self, status, content_type, body):
        if isinstance(body, tuple):
            length, pieces = body
        else:
            length, pieces = len(body), [body]
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        for piece in pieces:
            self.wfile.write(piece)

    def _read_body(self, upload=False):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self._read_chunked()
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            raise _TooLarge()
        faults = self.server.app.faults
        content_type = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        if not (upload and content_type == MULTIPART_TYPE and faults.has("drop_upload")):
            return self._read_exactly(length)
        # An upload under a drop fault: read it in steps, learning the account
        # from its "un" part as soon as it has arrived, and stop reading where
        # the fault says.
        data = bytearray()
        user = None
        while True:
            if user is None:
                match = _USER_RE.search(data)
                user = match.group(1).decode("utf-8", "replace") if match else None
            fault = faults.peek("drop_upload", user, "s")
            if fault is not None and len(data) >= min(fault["after_bytes"], length):
                if faults.take("drop_upload", user, "s") is not None:
                    self.server.app.log.add({"time": now_text(), "scheme": self.scheme, "path": self.path,
                                             "host": self.headers.get("Host", ""), "user": user,
                                             "fault": "drop_upload", "dropped_after": len(data), "bytes": length})
                    raise Dropped()
            if len(data) >= length:
                return bytes(data)
            if fault is not None:
                want = max(1, min(fault["after_bytes"], length) - len(data))
            elif user is None and faults.has("drop_upload", per_user=True):
                want = 256
            else:
                want = length - len(data)
            data += self._read_exactly(min(want, length - len(data)))

    def _read_exactly(self, n):
        data = self.rfile.read(n)
        if len(data) != n:
            raise Dropped()
        return data

    def _read_chunked(self):
        data = bytearray()
        while True:
            line = self.rfile.readline(1024)
            if not line:
                raise Dropped()
            try:
                size = int(line.split(b";")[0].strip(), 16)
            except ValueError:
                raise Dropped()
            if size == 0:
                while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                    pass
                return bytes(data)
            if len(data) + size > MAX_BODY:
                raise _TooLarge()
            data += self._read_exactly(size)
            self.rfile.readline(1024)


class _TooLarge(Exception):
    pass


class Listener(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, app, address, family):
        self.address_family = family
        self.app = app
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if isinstance(error, (Dropped, ssl.SSLError, OSError)):
            return
        super().handle_error(request, client_address)
