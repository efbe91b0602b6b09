"""The web-service requests and their answers, apart from HTTP.

Endpoints:
    web-service host, POST       a=hi (duplicate check), a=s (upload)
    application host /l/l.php    a=cl (login check), a=ack_command
    application host /l/errorlog.php   error reports

Large files. The engine's checksum of a file of more than 2,000,000 bytes
covers only its last 2,000,000 bytes and its length, so the server never says
"I have it" to the whole-file check of such a file on the strength of the
checksum: it answers resp=0 with a segment size of at most 2,000,000 bytes,
whose segment checksums cover every byte, decides each segment by its
checksum, and says resp=1 to the final whole-file check only when every
segment of this upload is present and the assembled file's checksum verifies.
Files of up to 2,000,000 bytes are known by their checksum alone.
"""

import collections
import itertools
import re
import threading

from . import wire
from .faults import ACTIONS
from .storage import Upload, now_text

COMMON_FIELDS = ("un", "pw", "pc", "ver", "platfm", "dotnet", "its")
ACTION_FIELDS = {
    "hi": ("cs", "scs", "p", "s", "ts", "lm", "seg"),
    "s": ("cs", "scs", "s", "ts", "sn", "lm", "nameoffile"),
    "cl": (),
    "ack_command": ("command_to_ack",),
    "errorlog": ("errorCode", "errorData", "path"),
}
ENDPOINT_ACTIONS = {"ws": ("hi", "s"), "login": ("cl", "ack_command"), "errorlog": ("errorlog",)}
ENCODED_FIELDS = ("p", "nameoffile", "errorData", "path")
URLENCODED_TYPE = "application/x-www-form-urlencoded"
MULTIPART_TYPE = "application/octet-stream"
DECIMAL_RE = re.compile(r"^-?[0-9]+$")
GARBAGE = b"\x00\xff<html><body>Internal Server Error</body></html>\r\n\x1b[0m resp1 delay\n"


class Config:
    """Settings that the admin interface can change while the server runs."""

    def __init__(self, delay=10, segsize=1_048_576, domain_substring=None, strict=False,
                 ws_subdomain="ws", apps_subdomain="apps"):
        self.delay = delay
        self.segsize = segsize
        self.domain_substring = domain_substring
        self.strict = strict
        self.ws_subdomain = ws_subdomain
        self.apps_subdomain = apps_subdomain
        check_config(self.to_json())

    def to_json(self):
        return {"delay": self.delay, "segsize": self.segsize, "domain_substring": self.domain_substring,
                "strict": self.strict, "ws_subdomain": self.ws_subdomain, "apps_subdomain": self.apps_subdomain}

    def update(self, changes):
        merged = dict(self.to_json(), **changes)
        check_config(merged)
        for key, value in changes.items():
            setattr(self, key, value)


def check_config(c):
    def whole(v):
        return isinstance(v, int) and not isinstance(v, bool)
    if set(c) - {"delay", "segsize", "domain_substring", "strict", "ws_subdomain", "apps_subdomain"}:
        raise ValueError("unknown settings: %s" % ", ".join(sorted(set(c) - set(Config().to_json()))))
    if not whole(c["delay"]) or c["delay"] < 0:
        raise ValueError("delay is a whole number of milliseconds >= 0")
    if not whole(c["segsize"]) or not 1 <= c["segsize"] <= wire.TAIL_BYTES:
        raise ValueError("segsize is a whole number of bytes from 1 to %d" % wire.TAIL_BYTES)
    if c["domain_substring"] is not None and (not isinstance(c["domain_substring"], str)
                                              or "\n" in c["domain_substring"]):
        raise ValueError("domain_substring is a one-line text or null")
    if not isinstance(c["strict"], bool):
        raise ValueError("strict is true or false")
    for key in ("ws_subdomain", "apps_subdomain"):
        if not isinstance(c[key], str) or not c[key]:
            raise ValueError("%s is a non-empty text" % key)


class Request:
    def __init__(self, scheme, host, endpoint, path, content_type, body):
        self.scheme, self.host, self.endpoint, self.path = scheme, host, endpoint, path
        self.content_type, self.body = content_type, body


class Answer:
    def __init__(self, pairs=None, status=200, raw=None):
        self.pairs = pairs or []
        self.status = status
        self.raw = raw

    def body(self):
        return self.raw if self.raw is not None else wire.format_answer(self.pairs)


class ProtocolError(Exception):
    def __init__(self, message, status=400):
        super().__init__(message)
        self.status = status


class DropConnection(Exception):
    """The request is neither served nor answered: its connection closes,
    as when the network fails between the request and its answer."""


class RequestLog:
    """The most recent requests, for tests and for a look at what a client
    sent."""

    def __init__(self, size=2000):
        self.lock = threading.Lock()
        self.entries = collections.deque(maxlen=size)
        self.seq = itertools.count(1)

    def add(self, entry):
        with self.lock:
            entry["seq"] = next(self.seq)
            self.entries.append(entry)

    def last_seq(self):
        """The number of the latest request (0: none yet)."""
        with self.lock:
            return self.entries[-1]["seq"] if self.entries else 0

    def since(self, seq=0):
        with self.lock:
            return [dict(e) for e in self.entries if e["seq"] > seq]

    def clear(self):
        with self.lock:
            self.entries.clear()


def is_multipart(body):
    line_end = body.find(b"\r\n")
    return 0 < line_end < 200 and body.startswith(b"Content-Disposition: form-data", line_end + 2)


def decimal(text):
    """An integer written as the engine writes them, or None."""
    if text is None or not DECIMAL_RE.match(text):
        return None
    return int(text)


class Protocol:
    def __init__(self, config, storage, accounts, commands, faults, log, stop_event):
        self.config = config
        self.storage = storage
        self.accounts = accounts
        self.commands = commands
        self.faults = faults
        self.log = log
        self.stop_event = stop_event

    # -- entry

    def handle(self, request):
        entry = {"time": now_text(), "scheme": request.scheme, "host": request.host, "path": request.path,
                 "endpoint": request.endpoint, "content_type": request.content_type, "bytes": len(request.body)}
        action = user = None
        try:
            fields, files, notes = self._parse(request)
            action = "errorlog" if request.endpoint == "errorlog" else fields.get("a")
            user = fields.get("un")
            entry.update(action=action, user=user, notes=notes,
                         fields={k: ("*" if k == "pw" else v) for k, v in fields.items()},
                         files={k: len(v) for k, v in files.items()})
            self._check_form(request, action, fields, files, notes)
            if self.faults.take("drop_request", user, action) is not None:
                entry.update(fault="drop_request")
                self.log.add(entry)
                raise DropConnection()
            answer = self._serve(action, user, fields, files)
            # Nothing is acknowledged before it is durable, neither what this
            # request recorded nor what it relied on.
            self.storage.make_durable()
        except ProtocolError as error:
            entry.setdefault("notes", [])
            entry["error"] = str(error)
            answer = Answer([("resp", "-1"), ("error_type", "protocol"), ("err", str(error)),
                             ("delay", self.config.delay)], status=error.status)
        answer = self._spoil(answer, action, user)
        entry["answer"] = answer.body().decode("utf-8", "replace")
        entry["status"] = answer.status
        self.log.add(entry)
        return answer

    def _parse(self, request):
        try:
            if is_multipart(request.body):
                fields, files, notes = wire.parse_multipart(request.body)
                expected = MULTIPART_TYPE
            else:
                (fields, notes), files = wire.parse_urlencoded(request.body), {}
                expected = URLENCODED_TYPE
        except wire.BodyError as error:
            raise ProtocolError(str(error))
        if (request.content_type or "").split(";")[0].strip().lower() != expected:
            notes.append("content type %r where the engine sends %r" % (request.content_type, expected))
        return fields, files, notes

    def _check_form(self, request, action, fields, files, notes):
        if request.scheme != "https":
            raise ProtocolError("the web service is served over HTTPS only", status=403)
        if action not in ENDPOINT_ACTIONS[request.endpoint]:
            raise ProtocolError("action %r is not served at %s%s" % (action, request.host, request.path))
        if request.endpoint == "ws" and request.path != "/":
            notes.append("web-service request to path %r, not /" % request.path)
        multipart = action == "s"
        if multipart != is_multipart(request.body):
            raise ProtocolError("action %r comes as %s" % (action, "a multipart body" if multipart
                                                          else "a URL-encoded body"))
        missing = [f for f in ACTION_FIELDS[action] + COMMON_FIELDS if f not in fields]
        if multipart and "fc" not in files:
            missing.append("fc")
        if missing:
            raise ProtocolError("missing fields: %s" % ", ".join(missing))
        for name in ("ver", "its"):
            if decimal(fields[name]) is None:
                notes.append("%s=%r is not a decimal number" % (name, fields[name]))
        if fields["dotnet"] != "Native":
            notes.append("dotnet=%r, not 'Native'" % fields["dotnet"])
        for name in ENCODED_FIELDS:
            if name in fields and not wire.looks_url_encoded(fields[name]):
                notes.append("%s is not URL-encoded as the engine encodes it" % name)
        if "lm" in fields and not wire.LM_RE.match(fields["lm"]):
            notes.append("lm=%r is not of the form yyyy-MM-dd hh:mm:ss" % fields["lm"])
        for name in ("cs", "scs"):
            value = fields.get(name)
            if value and wire.CHECKSUM_RE.match(value) and value != value.upper():
                notes.append("%s is not in upper case" % name)
        index = fields.get("seg", fields.get("sn"))
        if index == "-1" and fields.get("scs"):
            notes.append("scs is not empty for the whole file")
        if action == "hi" and index == "-1" and fields["s"] != fields["ts"]:
            notes.append("s differs from ts for the whole file")
        if notes and self.config.strict:
            raise ProtocolError("; ".join(notes))

    # -- answering

    def _serve(self, action, user, fields, files):
        slow = self.faults.take("slow", user, action)
        if slow:
            self.stop_event.wait(slow["ms"] / 1000.0)
        delay = ("delay", self.config.delay)
        if self.faults.take("maintenance", user, action):
            return Answer([("resp", "-99"), delay])
        fault = self.faults.take("account_problem", user, action)
        reason = (fault.get("reason", "") if fault else
                  self.accounts.problem(user, fields["pw"]))
        if reason is not None:
            return Answer([("resp", "2")] + ([("reason", reason)] if reason else []) + [delay])
        if action == "s" and self.faults.take("refuse_segments", user, action):
            return Answer([("resp", "0"), delay])
        pairs = getattr(self, "_action_" + action)(user, fields, files)
        return Answer(pairs + [delay])

    def _spoil(self, answer, action, user):
        """Applies the faults that spoil the answer of a request that took
        effect."""
        if answer.status != 200 or action not in ACTIONS:
            return answer
        fault = self.faults.take("bad_delay", user, action)
        if fault is not None:
            answer.pairs = [(k, v) for k, v in answer.pairs if k != "delay"]
            if "value" in fault:
                answer.pairs.append(("delay", fault["value"]))
        fault = self.faults.take("missing_key", user, action)
        if fault is not None:
            keys = fault.get("keys", ["resp"])
            answer.pairs = [(k, v) for k, v in answer.pairs if k not in keys]
        fault = self.faults.take("garbage", user, action)
        if fault is not None:
            answer.raw = fault["body"].encode("utf-8") if "body" in fault else GARBAGE
        return answer

    # -- actions

    def _action_cl(self, user, fields, files):
        pairs = [("resp", "1")]
        command = self.commands.next_for(user)
        if command:
            pairs.append(("remote_command", command))
        account = self.accounts.get(user) or {}
        substring = account.get("domain_substring", self.config.domain_substring)
        if substring is not None:
            pairs.append(("domain_substring", substring))
        return pairs

    def _action_ack_command(self, user, fields, files):
        self.commands.acknowledge(user, fields["command_to_ack"], fields)
        return [("resp", "1")]

    def _action_errorlog(self, user, fields, files):
        self.storage.add_error({"time": now_text(), "user": user, "errorCode": fields["errorCode"],
                                "errorData": wire.url_decode(fields["errorData"]),
                                "path": wire.url_decode(fields["path"]),
                                "pc": fields["pc"], "ver": fields["ver"], "platfm": fields["platfm"]})
        return [("resp", "1")]

    def _file_fields(self, fields, size_field, index_field, path_field):
        cs = fields["cs"].upper()
        scs = fields["scs"].upper()
        numbers = {name: decimal(fields[name]) for name in (size_field, "ts", index_field)}
        bad = [name for name, value in numbers.items() if value is None or value < (-1 if name == index_field else 0)]
        if bad:
            raise ProtocolError("not a number: %s" % ", ".join(bad))
        if not wire.CHECKSUM_RE.match(cs):
            raise ProtocolError("cs is not a checksum")
        index = numbers[index_field]
        if index >= 0 and not wire.CHECKSUM_RE.match(scs):
            raise ProtocolError("scs is not a checksum")
        return (cs, scs, numbers[size_field], numbers["ts"], index, fields["lm"],
                wire.url_decode(fields[path_field]))

    def _upload_for(self, user, path, cs, ts, lm, create):
        """The unfinished upload of this file version. Starting one drops the
        unfinished uploads of other versions of the same path."""
        key = (user, path, cs, ts, lm)
        upload = self.storage.uploads.get(key)
        if upload is None and create:
            for other in self.storage.uploads_of_path(user, path):
                self.storage.drop_upload(other)
            upload = Upload(user, path, cs, ts, lm, self.config.segsize)
            self.storage.save_upload(upload)
        return upload

    def _check_segment(self, upload, index, length):
        if index >= upload.count:
            raise ProtocolError("segment %d of a file of %d segments" % (index, upload.count))
        if length != upload.expected_length(index):
            raise ProtocolError("segment %d is %d bytes long, not %d (segment size %d)"
                                % (index, upload.expected_length(index), length, upload.segsize))

    def _action_hi(self, user, fields, files):
        cs, scs, length, ts, index, lm, path = self._file_fields(fields, "s", "seg", "p")
        with self.storage.lock:
            if index < 0:
                return self._whole_file_check(user, path, cs, ts, lm)
            upload = self._upload_for(user, path, cs, ts, lm, create=True)
            self._check_segment(upload, index, length)
            if not self.storage.content.has(scs, length):
                return [("resp", "0")]
            if upload.segments.get(index) != [scs, length]:
                upload.segments[index] = [scs, length]
                self.storage.save_upload(upload)
            pairs = [("resp", "1")]
            resume = upload.first_missing_after(index)
            if resume > index + 1:
                pairs.append(("resume_segment", resume))
            return pairs

    def _whole_file_check(self, user, path, cs, ts, lm):
        if ts <= wire.TAIL_BYTES:
            segments = self.storage.known_whole(cs, ts)
            if segments is not None:
                self.storage.record_version(user, path, ts, lm, cs, segments)
                for upload in self.storage.uploads_of_path(user, path):
                    self.storage.drop_upload(upload)
                return [("resp", "1")]
        upload = self.storage.uploads.get((user, path, cs, ts, lm))
        if upload is not None and upload.complete():
            segments = self.storage.verify(upload)
            self.storage.drop_upload(upload)
            if segments is not None:
                self.storage.record_version(user, path, ts, lm, cs, segments)
                return [("resp", "1")]
            upload = None
        if upload is None and ts <= self.config.segsize:
            return [("resp", "0")]
        upload = upload or self._upload_for(user, path, cs, ts, lm, create=True)
        return [("resp", "0"), ("segsize", upload.segsize)]

    def _action_s(self, user, fields, files):
        cs, scs, length, ts, index, lm, path = self._file_fields(fields, "s", "sn", "nameoffile")
        data = files["fc"]
        if len(data) != length:
            return [("resp", "0"), ("err", "received %d bytes, s=%d" % (len(data), length))]
        if index < 0:
            if length != ts:
                return [("resp", "0"), ("err", "a whole file of %d bytes with ts=%d" % (length, ts))]
            if wire.file_checksum(data) != cs:
                return [("resp", "0"), ("err", "the bytes do not match cs")]
            segments = self.storage.store_whole(data, self.config.segsize)
            with self.storage.lock:
                self.storage.record_version(user, path, ts, lm, cs, segments)
                for upload in self.storage.uploads_of_path(user, path):
                    self.storage.drop_upload(upload)
            return [("resp", "1")]
        with self.storage.lock:
            upload = self._upload_for(user, path, cs, ts, lm, create=True)
            self._check_segment(upload, index, length)
        if wire.file_checksum(data) != scs:
            return [("resp", "0"), ("err", "the bytes do not match scs")]
        self.storage.content.put(data)
        with self.storage.lock:
            upload = self._upload_for(user, path, cs, ts, lm, create=True)
            upload.segments[index] = [scs, length]
            self.storage.save_upload(upload)
        return [("resp", "1")]
