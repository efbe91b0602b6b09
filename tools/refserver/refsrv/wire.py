"""The bytes of the web-service protocol, shared by the server and the test client.

Checksums, the engine's own URL encoding and date field, the two request body
forms (URL-encoded text ending in a zero byte; a multipart body whose boundary
is its first line) and the answers (LF-terminated key=value lines).
"""

import hashlib
import re
import time
import urllib.parse

# A file of this many bytes or more is represented in its checksum by its last
# TAIL_BYTES bytes followed by its length as 30 decimal digits.
TAIL_BYTES = 2_000_000
LENGTH_DIGITS = 30

CHECKSUM_RE = re.compile(r"^[0-9A-Fa-f]{40}$")


def file_checksum(data):
    """The engine's checksum of a file or segment held in memory: SHA-1 in 40
    upper-case hexadecimal digits, over the last 2,000,000 bytes and the length
    for content of 2,000,000 bytes or more."""
    data = bytes(data)
    if len(data) < TAIL_BYTES:
        return hashlib.sha1(data).hexdigest().upper()
    digest = hashlib.sha1(data[-TAIL_BYTES:])
    digest.update(b"%0*d" % (LENGTH_DIGITS, len(data)))
    return digest.hexdigest().upper()


class TailChecksum:
    """Computes `file_checksum` of content fed in pieces, keeping only the last
    2,000,000 bytes in memory."""

    def __init__(self):
        self.length = 0
        self.tail = bytearray()

    def update(self, piece):
        self.length += len(piece)
        self.tail += piece
        if len(self.tail) > TAIL_BYTES:
            del self.tail[:len(self.tail) - TAIL_BYTES]

    def hexdigest(self):
        digest = hashlib.sha1(self.tail)
        if self.length >= TAIL_BYTES:
            digest.update(b"%0*d" % (LENGTH_DIGITS, self.length))
        return digest.hexdigest().upper()


def file_checksum_of_path(path, block=1 << 20):
    checksum = TailChecksum()
    with open(path, "rb") as f:
        while True:
            piece = f.read(block)
            if not piece:
                return checksum.hexdigest()
            checksum.update(piece)


_ALNUM = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
# White space of the C library's classification, less CR and LF.
_PLUS = frozenset(b" \t\v\f")


def url_encode(text):
    """The engine's encoding of paths and free text inside fields: letters and
    digits stay, blanks become "+", every other UTF-8 byte becomes %XX in upper
    case. File-name bytes that are not UTF-8 (held as U+DC80..U+DCFF) come out
    as the original byte."""
    out = []
    for byte in text.encode("utf-8", "surrogateescape"):
        if byte in _ALNUM:
            out.append(chr(byte))
        elif byte in _PLUS:
            out.append("+")
        else:
            out.append("%%%02X" % byte)
    return "".join(out)


_ENCODED_RE = re.compile(r"^(?:[A-Za-z0-9+]|%[0-9A-F]{2})*$")


def looks_url_encoded(value):
    """True when `value` could have come out of `url_encode`."""
    return bool(_ENCODED_RE.match(value))


def url_decode(value):
    return urllib.parse.unquote_plus(value, encoding="utf-8", errors="surrogateescape")


def format_file_time(seconds):
    """The date field of the requests: UTC, "yyyy-MM-dd hh:mm:ss" with the hour
    on the 12-hour clock and no AM/PM marker."""
    t = time.gmtime(int(seconds))
    hour = t.tm_hour % 12 or 12
    return "%04d-%02d-%02d %02d:%02d:%02d" % (t.tm_year, t.tm_mon, t.tm_mday, hour, t.tm_min, t.tm_sec)


LM_RE = re.compile(r"^\d{4}-\d{2}-\d{2} (0[1-9]|1[0-2]):[0-5]\d:[0-5]\d$")


# ---------------------------------------------------------------------------
# Request bodies


class BodyError(ValueError):
    """A body the server cannot make sense of."""


# Every field name the engine sends in a URL-encoded body. Values are not
# encoded (a password or computer name may hold "&"), so a "&" starts a new
# field only when one of these names and "=" follow it.
URLENCODED_FIELDS = (
    "a", "cs", "scs", "p", "s", "ts", "lm", "seg", "thr",
    "un", "pw", "pc", "ver", "platfm", "dotnet", "its",
    "errorCode", "errorData", "path", "command_to_ack",
)


def parse_urlencoded(body, known=URLENCODED_FIELDS):
    """Splits a URL-encoded body into (fields, notes). Values stay as sent;
    the caller decodes the ones the engine encodes. Notes describe departures
    from the engine's form that do not prevent reading the body."""
    notes = []
    if body.endswith(b"\0"):
        body = body[:-1]
    else:
        notes.append("body does not end with a zero byte")
    if b"\0" in body:
        notes.append("body holds a zero byte before its end")
        body = body.replace(b"\0", b"")
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        notes.append("body is not UTF-8")
        text = body.decode("utf-8", "surrogateescape")
    fields = {}
    if not text:
        return fields, notes
    pieces = text.split("&")
    if pieces[0] == "":
        notes.append("body starts with '&'")
        pieces = pieces[1:]
    merged = []
    for piece in pieces:
        name = piece.split("=", 1)[0]
        if merged and ("=" not in piece or name not in known):
            merged[-1] += "&" + piece
        else:
            merged.append(piece)
    for piece in merged:
        if "=" not in piece:
            raise BodyError("field without '=': %r" % piece[:60])
        name, value = piece.split("=", 1)
        if name not in known:
            notes.append("unknown field %r" % name)
        if name in fields:
            notes.append("field %r sent twice" % name)
        fields[name] = value
    return fields, notes


# The engine's boundary: 16 hyphens, a fixed text and two random characters.
ENGINE_BOUNDARY_RE = re.compile(r"^-{16}7d53b52b2515[A-Za-z0-9]{2}$")
_DISPOSITION_RE = re.compile(rb'^Content-Disposition: form-data; name="([^"]*)"$')
FILE_PART_NAMES = ("fc",)


def parse_multipart(body, file_parts=FILE_PART_NAMES):
    """Splits a multipart body into (text fields, file parts, notes).

    The boundary is the body's first line. Each part is the boundary, CR LF,
    a disposition line, CR LF, CR LF, the value and CR LF; a file part runs to
    the closing boundary (CR LF, boundary, "--", CR LF) that ends the body, and
    the body's last byte is a zero. A file part's bytes may hold anything,
    the boundary included, so its end is found from the end of the body."""
    notes = []
    if body.endswith(b"\0"):
        body = body[:-1]
    else:
        notes.append("body does not end with a zero byte")
    line_end = body.find(b"\r\n")
    if line_end <= 0:
        raise BodyError("multipart body without a boundary line")
    boundary = body[:line_end]
    if not ENGINE_BOUNDARY_RE.match(boundary.decode("latin-1")):
        notes.append("boundary %r is not of the engine's form" % boundary.decode("latin-1")[:80])
    closing = b"\r\n" + boundary + b"--\r\n"
    if body.endswith(closing):
        content_end = len(body) - len(closing)
    elif body.endswith(closing[:-2]):
        notes.append("closing boundary without CR LF")
        content_end = len(body) - len(closing) + 2
    else:
        raise BodyError("multipart body does not end with its closing boundary")
    delimiter = b"\r\n" + boundary + b"\r\n"
    fields, files = {}, {}
    pos = 0
    while True:
        if not body.startswith(boundary + b"\r\n", pos):
            raise BodyError("part at byte %d does not start with the boundary" % pos)
        header_start = pos + len(boundary) + 2
        header_end = body.find(b"\r\n\r\n", header_start)
        if header_end < 0 or header_end > content_end:
            raise BodyError("part at byte %d has no end of headers" % pos)
        headers = body[header_start:header_end].split(b"\r\n")
        match = _DISPOSITION_RE.match(headers[0])
        if not match:
            raise BodyError("part at byte %d has no form-data disposition" % pos)
        if len(headers) > 1:
            notes.append("part has extra header lines")
        name = match.group(1).decode("utf-8", "surrogateescape")
        value_start = header_end + 4
        next_part = -1 if name in file_parts else body.find(delimiter, value_start, content_end)
        value_end = content_end if next_part < 0 else next_part
        if value_start > value_end:
            raise BodyError("part %r overlaps the closing boundary" % name)
        value = body[value_start:value_end]
        if name in fields or name in files:
            notes.append("field %r sent twice" % name)
        if name in file_parts:
            files[name] = value
        else:
            try:
                fields[name] = value.decode("utf-8")
            except UnicodeDecodeError:
                notes.append("field %r is not UTF-8" % name)
                fields[name] = value.decode("utf-8", "surrogateescape")
        if next_part < 0:
            break
        pos = next_part + 2
    return fields, files, notes


# ---------------------------------------------------------------------------
# Answers


def format_answer(pairs):
    """An answer body: one "key=value" line per pair, each ending in LF."""
    return "".join("%s=%s\n" % (key, value) for key, value in pairs).encode("utf-8")


# The keys the engine looks for, in the order it tries them on each line.
ANSWER_KEYS = (
    "resp", "delay", "segsize", "url", "action", "textmesssage", "urlmesssage",
    "reason", "un", "pw", "error_type", "q", "err", "token",
    "resume_segment", "remote_command", "domain_substring",
)


def parse_answer(text):
    """Reads an answer the way the engine does: lines split at LF, empty ones
    dropped, CR kept in values, the first known key that the line starts with
    (followed by "=") takes the rest; later lines replace earlier values."""
    answer = {}
    for piece in text.split("\n"):
        if not piece:
            continue
        for key in ANSWER_KEYS:
            if piece.startswith(key + "="):
                answer[key] = piece[len(key) + 1:]
                break
    return answer
