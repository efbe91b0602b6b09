"""What the server keeps on disk.

- A content store: one file per segment under objects/, named by the segment's
  checksum. Every segment is at most 2,000,000 bytes, so its checksum covers
  all of its bytes.
- A journal of file versions (versions.jsonl): per account and path, each
  version's size, last-modified field, checksum and list of segments.
- Unfinished uploads (uploads/), one small file each: which segments of one
  file version have arrived so far.
- Error reports (errorlog.jsonl).

Everything the server writes is for its owner alone (folders 0700, files
0600), whatever the umask: the store holds other people's files and the
accounts file their passwords.

Everything is written before it is acknowledged: whole files through a
temporary file, flush, fsync and rename (and an fsync of the folder); journal
lines through an append and an fsync, one fsync covering the lines of every
request answered meanwhile. A journal's torn last line (a crash in the middle
of an append) is cut off when the journal is opened.
"""

import datetime
import hashlib
import json
import os
import tempfile
import threading

from . import wire


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


FOLDER_MODE = 0o700
FILE_MODE = 0o600


def make_folder(path):
    """Creates `path` and its missing parents owner-only. os.makedirs gives the
    parents the umask's mode, and a mode passed to mkdir is only narrowed by
    the umask, so each new folder gets its mode set outright."""
    path = os.path.abspath(path)
    missing = []
    while not os.path.isdir(path):
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    for folder in reversed(missing):
        try:
            os.mkdir(folder, FOLDER_MODE)
        except FileExistsError:
            continue  # made by another thread in the meantime, the same way
        os.chmod(folder, FOLDER_MODE)


def fsync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def write_durably(path, data):
    """Replaces `path` with `data` so that a crash leaves either the old or the
    new content, never a mix."""
    folder = os.path.dirname(path)
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        os.fchmod(fd, FILE_MODE)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
    fsync_folder(folder)


def dump_json(value):
    return (json.dumps(value, indent=1, sort_keys=True) + "\n").encode("ascii")


class Journal:
    """An append-only file of JSON lines, made durable in groups: `write`
    adds a line at once, `sync` returns once the lines up to a number are
    on the disk, and one fsync covers every line written before it, so that
    requests served side by side share their waits for the disk."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()       # orders the writes
        self.sync_lock = threading.Lock()  # one fsync at a time
        self.fd = None
        self.created = False               # the folder's entry is not yet durable
        self.written = 0                   # lines written by this process
        self.synced = 0                    # of which durable

    def load(self):
        """Reads every complete line; cuts off a torn last line."""
        if not os.path.exists(self.path):
            return []
        with open(self.path, "rb") as f:
            data = f.read()
        keep = data.rfind(b"\n") + 1
        if keep < len(data):
            with open(self.path, "r+b") as f:
                f.truncate(keep)
                f.flush()
                os.fsync(f.fileno())
        records = []
        for line in data[:keep].splitlines():
            if line.strip():
                records.append(json.loads(line))
        return records

    def write(self, record):
        """Appends `record` and returns its number, for `sync`. Not durable
        until then."""
        line = (json.dumps(record, sort_keys=True) + "\n").encode("ascii")
        with self.lock:
            if self.fd is None:
                self.created = not os.path.exists(self.path)
                self.fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, FILE_MODE)
                if self.created:
                    os.fchmod(self.fd, FILE_MODE)
            view = memoryview(line)
            while view:
                view = view[os.write(self.fd, view):]
            self.written += 1
            return self.written

    def sync(self, upto=None):
        """Returns once the lines up to number `upto` (all written so far
        when None) are durable."""
        upto = self.written if upto is None else upto
        if self.synced >= upto:
            return
        with self.sync_lock:
            if self.synced >= upto:
                return
            with self.lock:
                covered, fd, created = self.written, self.fd, self.created
                self.created = False
            os.fsync(fd)
            if created:
                fsync_folder(os.path.dirname(self.path))
            self.synced = covered

    def append(self, record):
        """Appends `record` durably."""
        self.sync(self.write(record))


class ContentStore:
    """Segments by checksum."""

    def __init__(self, root):
        self.root = os.path.join(root, "objects")
        make_folder(self.root)

    def path_of(self, key):
        if not wire.CHECKSUM_RE.match(key or ""):
            raise ValueError("not a checksum: %r" % key)
        key = key.upper()
        return os.path.join(self.root, key[:2], key)

    def has(self, key, size):
        try:
            return os.path.getsize(self.path_of(key)) == size
        except (OSError, ValueError):
            return False

    def put(self, data):
        """Stores a segment and returns its key. The caller has checked the
        bytes against the checksum the client gave."""
        if len(data) > wire.TAIL_BYTES:
            raise ValueError("segments are at most %d bytes" % wire.TAIL_BYTES)
        key = wire.file_checksum(data)
        path = self.path_of(key)
        if os.path.exists(path) and os.path.getsize(path) == len(data):
            return key
        folder = os.path.dirname(path)
        if not os.path.isdir(folder):
            make_folder(folder)
            fsync_folder(self.root)
        write_durably(path, data)
        return key

    def read(self, key):
        with open(self.path_of(key), "rb") as f:
            return f.read()


def segment_count(size, segsize):
    return max(1, -(-size // segsize)) if size else 0


def segment_length(index, size, segsize):
    return min(segsize, size - index * segsize)


class Upload:
    """An unfinished upload of one file version: the segments that arrived."""

    def __init__(self, user, path, cs, ts, lm, segsize, segments=None, started=None):
        self.user, self.path, self.cs, self.ts, self.lm = user, path, cs, ts, lm
        self.segsize = segsize
        self.segments = dict(segments or {})  # index -> [key, length]
        self.started = started or now_text()

    @property
    def key(self):
        return (self.user, self.path, self.cs, self.ts, self.lm)

    @property
    def count(self):
        return segment_count(self.ts, self.segsize)

    def expected_length(self, index):
        return segment_length(index, self.ts, self.segsize)

    def complete(self):
        return all(i in self.segments for i in range(self.count))

    def first_missing_after(self, index):
        j = index + 1
        while j < self.count and j in self.segments:
            j += 1
        return j

    def to_json(self):
        return {"user": self.user, "path": self.path, "cs": self.cs, "ts": self.ts, "lm": self.lm,
                "segsize": self.segsize, "started": self.started,
                "segments": {str(i): s for i, s in sorted(self.segments.items())}}

    @classmethod
    def from_json(cls, record):
        return cls(record["user"], record["path"], record["cs"], record["ts"], record["lm"], record["segsize"],
                   {int(i): s for i, s in record["segments"].items()}, record.get("started"))


class Storage:
    """The content store, the file versions of every account and the
    unfinished uploads. Callers serialise changes through `lock`."""

    def __init__(self, root):
        self.root = root
        make_folder(root)
        self.lock = threading.RLock()
        self.content = ContentStore(root)
        self.uploads_dir = os.path.join(root, "uploads")
        make_folder(self.uploads_dir)
        self.journal = Journal(os.path.join(root, "versions.jsonl"))
        self.errors = Journal(os.path.join(root, "errorlog.jsonl"))
        self.versions = {}          # user -> path -> [version, ...]
        self.whole_content = {}     # (checksum, size) -> segments, for files the checksum covers whole
        for record in self.journal.load():
            self._index(record)
        self.uploads = {}
        for name in sorted(os.listdir(self.uploads_dir)):
            if name.endswith(".json"):
                with open(os.path.join(self.uploads_dir, name), "rb") as f:
                    upload = Upload.from_json(json.load(f))
                if self._finished(upload):
                    # The version was journalled but the crash came before the
                    # upload's file was removed.
                    os.unlink(os.path.join(self.uploads_dir, name))
                else:
                    self.uploads[upload.key] = upload

    # -- versions

    def _index(self, record):
        self.versions.setdefault(record["user"], {}).setdefault(record["path"], []).append(record)
        if record["size"] <= wire.TAIL_BYTES:
            self.whole_content[(record["cs"], record["size"])] = record["segments"]

    def _finished(self, upload):
        for version in self.versions.get(upload.user, {}).get(upload.path, []):
            if (version["cs"], version["size"], version["lm"]) == (upload.cs, upload.ts, upload.lm):
                return True
        return False

    def latest(self, user, path):
        versions = self.versions.get(user, {}).get(path)
        return versions[-1] if versions else None

    def record_version(self, user, path, size, lm, cs, segments):
        """Adds a version unless it equals the path's latest one; returns the
        version (new or latest). The new version is durable only after
        `make_durable`, which an answer that relies on it waits for."""
        with self.lock:
            latest = self.latest(user, path)
            if latest and (latest["size"], latest["lm"], latest["cs"], latest["segments"]) == (size, lm, cs, segments):
                return latest
            record = {"user": user, "path": path, "version": (latest["version"] + 1) if latest else 1,
                      "size": size, "lm": lm, "cs": cs, "segments": segments, "received": now_text()}
            self.journal.write(record)
            self._index(record)
            return record

    def make_durable(self):
        """Returns once every version recorded so far is on the disk: called
        outside the lock before an answer goes out, so that one wait for the
        disk serves the requests answered side by side."""
        self.journal.sync()

    def known_whole(self, cs, size):
        """The segments of content whose checksum covers it whole, if held."""
        if size == 0 and cs == wire.file_checksum(b""):
            return []
        if size > wire.TAIL_BYTES:
            return None
        segments = self.whole_content.get((cs, size))
        if segments is not None and all(self.content.has(k, n) for k, n in segments):
            return segments
        if self.content.has(cs, size):
            return [[cs, size]]
        return None

    def store_whole(self, data, segsize):
        """Stores a file sent in one piece as segments of `segsize` bytes."""
        return [[self.content.put(data[i:i + segsize]), len(data[i:i + segsize])]
                for i in range(0, len(data), segsize)]

    def open_version(self, version):
        """The bytes of a version, segment after segment."""
        for key, _ in version["segments"]:
            yield self.content.read(key)

    def verify(self, upload):
        """Checks that the segments of a finished upload add up to the file the
        client announced: lengths, and the file checksum over the assembled
        content (reading only the segments the checksum covers)."""
        segments = [upload.segments[i] for i in range(upload.count)]
        if sum(n for _, n in segments) != upload.ts:
            return None
        if not all(self.content.has(k, n) for k, n in segments):
            return None
        checksum = TailOnly(upload.ts)
        offset = 0
        for key, n in segments:
            if offset + n > upload.ts - wire.TAIL_BYTES:
                checksum.update(self.content.read(key), offset)
            offset += n
        return segments if checksum.hexdigest() == upload.cs else None

    # -- unfinished uploads

    def _upload_file(self, key):
        return os.path.join(self.uploads_dir, hashlib.sha1(json.dumps(key).encode()).hexdigest() + ".json")

    def save_upload(self, upload):
        with self.lock:
            write_durably(self._upload_file(upload.key), dump_json(upload.to_json()))
            self.uploads[upload.key] = upload

    def drop_upload(self, upload):
        with self.lock:
            self.uploads.pop(upload.key, None)
            try:
                os.unlink(self._upload_file(upload.key))
            except FileNotFoundError:
                pass

    def uploads_of_path(self, user, path):
        return [u for u in self.uploads.values() if (u.user, u.path) == (user, path)]

    # -- error reports

    def add_error(self, record):
        self.errors.append(record)

    def error_reports(self):
        return self.errors.load()


class TailOnly:
    """The file checksum of content of a known length, fed only the pieces
    that reach into its last 2,000,000 bytes, each with its offset."""

    def __init__(self, length):
        self.length = length
        self.start = max(0, length - wire.TAIL_BYTES)
        self.checksum = hashlib.sha1()

    def update(self, piece, offset):
        skip = max(0, self.start - offset)
        self.checksum.update(piece[skip:])

    def hexdigest(self):
        if self.length >= wire.TAIL_BYTES:
            self.checksum.update(b"%0*d" % (wire.LENGTH_DIGITS, self.length))
        return self.checksum.hexdigest().upper()
