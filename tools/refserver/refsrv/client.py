"""A client that speaks the web-service protocol byte for byte as the engine
does, for tests and as a reference for the engine's own side.

    from refsrv.client import Endpoint, Identity, Client, Admin, read_admin_token
    client = Client(Endpoint(port, ca_path), Identity("demo", "demo"))
    client.login_check()                 # {"resp": "1", "delay": "10"}
    client.backup(data, "/home/me/a.txt", lm="2024-05-01 03:04:05")
    admin = Admin(port, read_admin_token(data_dir + "/admin-token"))
    admin.download("demo", "/home/me/a.txt")

Host names are those of the engine ("ws." and "apps." under the base domain
localhost:PORT, with server prefix and domain substring before them); the
connection goes to the loopback address whatever the name, so no resolver
is needed, and TLS checks the server certificate against the name.
"""

import http.client
import json
import random
import socket
import ssl
import urllib.parse

from . import wire

BOUNDARY_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"


def make_boundary(rng=random):
    return "-" * 16 + "7d53b52b2515" + "".join(rng.choice(BOUNDARY_CHARACTERS) for _ in range(2))


class UrlForm:
    """A URL-encoded form. With `first` set the first field has no leading
    "&"; values go in as given (encode paths with `wire.url_encode`)."""

    def __init__(self, first=True):
        self.first = first
        self.text = ""

    def add(self, name, value):
        if self.first:
            self.first = False
        else:
            self.text += "&"
        self.text += "%s=%s" % (name, value)
        return self

    def append(self, text):
        self.text += text
        return self

    def body(self):
        """The body as posted: UTF-8 and a terminating zero byte."""
        return self.text.encode("utf-8", "surrogateescape") + b"\0"


class MultipartForm:
    """A multipart form whose boundary is its first line; `add_file` freezes it."""

    def __init__(self, boundary=None):
        self.boundary = boundary or make_boundary()
        self.text = ""
        self.frozen = None

    def add(self, name, value):
        if self.frozen is None:
            self.text += '%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (self.boundary, name, value)
        return self

    def add_file(self, name, data):
        self.text += '%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n' % (self.boundary, name)
        self.frozen = (self.text.encode("utf-8", "surrogateescape") + bytes(data) +
                       ("\r\n%s--\r\n" % self.boundary).encode("utf-8") + b"\0")
        return self

    def body(self):
        return self.frozen


class Identity:
    """The account and the machine, as the common fields carry them."""

    def __init__(self, user, password, pc="refserver-test", ver="1122", platfm="Linux (6.1.0)", its="0"):
        self.user, self.password, self.pc, self.ver, self.platfm, self.its = user, password, pc, ver, platfm, its

    def add_common_fields(self, form):
        for name, value in (("un", self.user), ("pw", self.password), ("pc", self.pc), ("ver", self.ver),
                            ("platfm", self.platfm), ("dotnet", "Native"), ("its", self.its)):
            form.add(name, value)
        return form


class Endpoint:
    """The server's addresses, built as the engine builds them."""

    def __init__(self, port, ca_path, base_domain=None, server_prefix="", domain_substring="", ws="ws",
                 apps="apps", connect_to="127.0.0.1", timeout=30):
        self.port, self.ca_path = port, ca_path
        self.base_domain = base_domain or "localhost:%d" % port
        self.server_prefix, self.domain_substring = server_prefix, domain_substring
        self.ws, self.apps = ws, apps
        self.connect_to, self.timeout = connect_to, timeout

    @property
    def ws_host(self):
        return self.server_prefix + self.domain_substring + self.ws + "." + self.base_domain

    @property
    def apps_host(self):
        return self.server_prefix + self.domain_substring + self.apps + "." + self.base_domain


class Connection:
    """A kept-alive connection to one host name (HTTP or HTTPS)."""

    def __init__(self, endpoint, scheme, host):
        self.endpoint, self.scheme = endpoint, scheme
        name, _, port = host.rpartition(":")
        name, port = (name, int(port)) if port.isdigit() else (host, 443 if scheme == "https" else 80)
        connect_to = endpoint.connect_to

        def create_connection(address, timeout=None, source_address=None):
            return socket.create_connection((connect_to, address[1]), timeout, source_address)

        if scheme == "https":
            context = ssl.create_default_context(cafile=endpoint.ca_path)
            self.conn = http.client.HTTPSConnection(name, port, timeout=endpoint.timeout, context=context)
        else:
            self.conn = http.client.HTTPConnection(name, port, timeout=endpoint.timeout)
        self.conn._create_connection = create_connection

    def request(self, method, path, body=None, content_type=None, headers=None):
        """(status, body bytes). Transport failures raise OSError or
        http.client.HTTPException, and the next request connects anew."""
        headers = dict(headers or {})
        if content_type:
            headers["Content-Type"] = content_type
        try:
            self.conn.request(method, path, body=body, headers=headers)
            response = self.conn.getresponse()
            return response.status, response.read()
        except (OSError, http.client.HTTPException):
            self.conn.close()
            raise

    def close(self):
        self.conn.close()


class Answer(dict):
    """A parsed answer (as the engine parses it) with its text and status."""

    def __init__(self, status, raw):
        self.status, self.raw = status, raw
        self.text = raw.decode("utf-8", "replace")
        super().__init__(wire.parse_answer(self.text))


class BackupResult:
    def __init__(self):
        self.result = None       # "AlreadyInStowvault", "Uploaded", "TransferError", "Stopped" or "Refused"
        self.sent = []           # indices of segments sent (-1: the whole file)
        self.have = []           # indices the server said it had
        self.resumed = []        # (index, resume_segment) pairs acted on
        self.segsize = 0
        self.answer = None       # the last answer

    def __repr__(self):
        return "BackupResult(%s, sent=%s, have=%s, resumed=%s)" % (self.result, self.sent, self.have, self.resumed)


class Client:
    def __init__(self, endpoint, identity):
        self.endpoint, self.identity = endpoint, identity
        self.ws = Connection(endpoint, "https", endpoint.ws_host)
        self.apps = Connection(endpoint, "https", endpoint.apps_host)

    def close(self):
        self.ws.close()
        self.apps.close()

    # -- single requests

    def post(self, connection, path, body, multipart=False):
        content_type = "application/octet-stream" if multipart else "application/x-www-form-urlencoded"
        return Answer(*connection.request("POST", path, body, content_type))

    def check_body(self, path, cs, length, ts, lm, seg=-1, scs="", prefetch=False):
        form = UrlForm().add("a", "hi").add("cs", cs).add("scs", scs if seg >= 0 else "")
        form.add("p", wire.url_encode(path)).add("s", length).add("ts", ts).add("lm", lm).add("seg", seg)
        if prefetch:
            form.add("thr", "p")
        return self.identity.add_common_fields(form).body()

    def check(self, path, cs, length, ts, lm, seg=-1, scs="", prefetch=False):
        """The duplicate check (a=hi) of the whole file (seg -1) or a segment."""
        return self.post(self.ws, "/", self.check_body(path, cs, length, ts, lm, seg, scs, prefetch))

    def send_body(self, path, data, cs, scs, ts, sn, lm, boundary=None):
        form = MultipartForm(boundary).add("a", "s").add("cs", cs).add("scs", scs if sn >= 0 else "")
        form.add("s", len(data)).add("ts", ts).add("sn", sn).add("lm", lm)
        self.identity.add_common_fields(form)
        form.add("nameoffile", wire.url_encode(path))
        return form.add_file("fc", data).body()

    def send(self, path, data, cs, scs, ts, sn, lm):
        """One upload (a=s) of a segment (sn >= 0) or of the whole file (sn -1)."""
        return self.post(self.ws, "/", self.send_body(path, data, cs, scs, ts, sn, lm), multipart=True)

    def login_check(self):
        form = UrlForm().add("a", "cl")
        return self.post(self.apps, "/l/l.php", self.identity.add_common_fields(form).body())

    def ack_command(self, command):
        form = self.identity.add_common_fields(UrlForm().add("a", "ack_command")).add("command_to_ack", command)
        return self.post(self.apps, "/l/l.php", form.body())

    def error_report(self, code, data, path):
        form = UrlForm().add("errorCode", code).add("errorData", wire.url_encode(data))
        form.add("path", wire.url_encode(path))
        return self.post(self.apps, "/l/errorlog.php", self.identity.add_common_fields(form).body())

    def results_page(self, query):
        q = "u=%s&p=%s&q=%s" % (self.identity.user, self.identity.password, wire.url_encode(query))
        return self.apps.request("GET", "/s/results.php?" + q)

    # -- one file, as the engine's sender does it

    def backup(self, data, path, lm, stop_after=None):
        """Backs up `data` as the file `path`: whole-file check, then the whole
        file or its segments (each checked first, resuming where the server
        says), then the final whole-file check. With `stop_after`, stops (as
        a suspended engine would) once that many segments were sent."""
        out = BackupResult()
        cs, ts = wire.file_checksum(data), len(data)
        answer = out.answer = self.check(path, cs, ts, ts, lm)
        if answer.get("resp") == "1":
            out.result = "AlreadyInStowvault"
            return out
        if answer.get("resp") != "0":
            out.result = "Refused"
            return out
        segsize = wire_int(answer.get("segsize"))
        out.segsize = segsize
        if not (segsize > 0 and ts > segsize):
            out.answer = self._send_with_retry(path, data, cs, "", ts, -1, lm)
            out.result = "Uploaded" if out.answer.get("resp") == "1" else "TransferError"
            if out.result == "Uploaded":
                out.sent.append(-1)
            return out
        count = -(-ts // segsize)
        index = 0
        while index < count:
            if stop_after is not None and len(out.sent) >= stop_after:
                out.result = "Stopped"
                return out
            piece = data[index * segsize:(index + 1) * segsize]
            scs = wire.file_checksum(piece)
            answer = out.answer = self.check(path, cs, len(piece), ts, lm, index, scs)
            if answer.get("resp") == "0":
                answer = out.answer = self._send_with_retry(path, piece, cs, scs, ts, index, lm)
                if answer.get("resp") != "1":
                    out.result = "TransferError"
                    return out
                out.sent.append(index)
            elif answer.get("resp") == "1":
                out.have.append(index)
                resume = wire_int(answer.get("resume_segment"), -1)
                if resume >= 0 and index < resume:
                    out.resumed.append((index, resume))
                    index = resume
                    continue
            else:
                out.result = "Refused"
                return out
            index += 1
        answer = out.answer = self.check(path, cs, ts, ts, lm)
        if answer.get("resp") == "1":
            out.result = "Uploaded" if out.sent else "AlreadyInStowvault"
        else:
            out.result = "TransferError"
        return out

    def _send_with_retry(self, path, data, cs, scs, ts, sn, lm):
        for _ in range(3):
            answer = self.send(path, data, cs, scs, ts, sn, lm)
            if answer.get("resp") == "1":
                break
        return answer


def wire_int(text, default=0):
    try:
        return int(text)
    except (TypeError, ValueError):
        return default


def checkconn(port, host="apps.localhost", connect_to="127.0.0.1", timeout=10):
    """The connectivity check: a plain-HTTP GET of /checkconn.html; True when
    it got an answer."""
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    conn._create_connection = lambda address, timeout=None, source=None: socket.create_connection(
        (connect_to, address[1]), timeout, source)
    try:
        conn.request("GET", "/checkconn.html")
        response = conn.getresponse()
        response.read()
        return response.status == 200
    except (OSError, http.client.HTTPException):
        return False
    finally:
        conn.close()


class AdminError(Exception):
    def __init__(self, status, document):
        super().__init__("admin answered %d: %s" % (status, document))
        self.status, self.document = status, document


def read_admin_token(path):
    with open(path, encoding="ascii") as f:
        return f.read().strip()


class Admin:
    """The server's admin interface (JSON over plain HTTP on loopback), with
    the server's admin token (RefServer.admin_token, or read_admin_token of
    the file it names at start). Without a token the calls go out bare, to
    see them refused."""

    def __init__(self, port, token, connect_to="127.0.0.1"):
        self.connection = Connection(Endpoint(port, None, connect_to=connect_to), "http", "localhost:%d" % port)
        self.headers = {"X-Admin-Token": token} if token is not None else {}

    def _call(self, method, name, params=None, document=None):
        path = "/admin/" + name + ("?" + urllib.parse.urlencode(params, errors="surrogateescape") if params else "")
        body = json.dumps(document).encode() if document is not None else None
        status, raw = self.connection.request(method, path, body, "application/json" if body else None,
                                              self.headers)
        if status != 200:
            raise AdminError(status, raw.decode("utf-8", "replace"))
        return raw if method == "GET" and name == "download" else json.loads(raw)

    def get(self, name, **params):
        return self._call("GET", name, params)

    def post(self, name, document):
        return self._call("POST", name, document=document)

    def delete(self, name, **params):
        return self._call("DELETE", name, params)

    def fault(self, name, **params):
        """Switches a fault on; returns its id."""
        return self.post("faults", dict(params, name=name))["id"]

    def download(self, user, path, version=None):
        params = {"user": user, "path": path}
        if version is not None:
            params["version"] = version
        return self._call("GET", "download", params)

    def versions(self, user, path):
        return self.get("files", user=user)["users"][user].get(path, [])

    def close(self):
        self.connection.close()
