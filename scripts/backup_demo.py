"""A real backup against the reference server: the server on a free port
with its own data folder, a sample tree, the engine pointed at the server,
a run until everything is stored, and a byte-for-byte check of what the
server holds. Used by scripts/run.sh, the end-to-end tests and the backup
benchmark.

    backup_demo.py BINARY WORK_FOLDER [ENGINE OPTION...]

runs the whole demonstration: the sample tree in WORK_FOLDER/sample is made
once and kept; the server's data (WORK_FOLDER/server) and the engine's
(WORK_FOLDER/data) start empty on every run, so that every run is a first
backup. Engine options go to the engine after its own. Exits 1 when a file
is missing or differs.
"""

import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "refserver"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))

from refsrv.client import Admin, read_admin_token  # noqa: E402
import engine_settings  # noqa: E402

USER, PASSWORD = "demo", "demo"
STATUS_LINE = re.compile(r"To Backup: (\d+) Backed up: (\d+)")


def wait_until(condition, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return False


class Server:
    """The reference server in a process of its own, strict about the
    engine's requests."""

    def __init__(self, data, port=0, extra=()):
        self.data = data
        os.makedirs(data, exist_ok=True)
        self.log_path = os.path.join(data, "server.log")
        self.requested_port = port
        self.extra = list(extra)
        self.process = None
        self.port = None
        self.ca = None
        self.admin = None

    def start(self):
        with open(self.log_path, "ab") as log:
            offset = log.tell()
            self.process = subprocess.Popen(
                [sys.executable, os.path.join(ROOT, "tools", "refserver", "refserver.py"), "--port",
                 str(self.requested_port), "--strict", "--data", os.path.join(self.data, "store"), *self.extra],
                stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        found = {}

        def listening():
            with open(self.log_path, encoding="utf-8", errors="replace") as log:
                log.seek(offset)
                match = re.search(r"listening on port (\d+), CA certificate (\S+)", log.read())
            if match:
                found["port"], found["ca"] = int(match.group(1)), match.group(2)
            return bool(match) or self.process.poll() is not None

        wait_until(listening, 60)
        if "port" not in found:
            self.stop()
            raise RuntimeError("the reference server did not start:\n" + open(self.log_path, errors="replace").read())
        self.port, self.ca = found["port"], found["ca"]
        # Started again on its old port, the server keeps its store.
        self.requested_port = self.port
        self.admin = Admin(self.port, read_admin_token(os.path.join(self.data, "store", "admin-token")))
        return self

    def stop(self):
        if self.admin is not None:
            self.admin.close()
            self.admin = None
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def files(self):
        """{path: [versions]} of the account's stored files."""
        try:
            return self.admin.get("files", user=USER)["users"].get(USER, {})
        except (OSError, http.client.HTTPException):
            # The server closes a connection left idle for five minutes, as
            # during a long backup; the next request connects anew.
            return self.admin.get("files", user=USER)["users"].get(USER, {})


def make_sample_tree(root, files=300, seed=7):
    """A few hundred files of mixed kinds and sizes, some names with spaces,
    non-ASCII and non-UTF-8 bytes, and one file above 5 MB. Returns the
    paths as bytes."""
    import random
    rng = random.Random(seed)
    root_bytes = os.fsencode(root)
    folders = [b"Documents", b"Documents/Letters to Ana", "Fotos/Été 2026".encode(), b"Projects/src",
               b"Music", b"Odd/\xff\xfe bytes", b"Projects/docs"]
    extensions = [b".txt", b".doc", b".jpg", b".cpp", b".mp3", b".pdf", b".xlsx", b".bin"]
    paths = []
    for folder in folders:
        os.makedirs(os.path.join(root_bytes, folder), exist_ok=True)
    for index in range(files):
        folder = folders[index % len(folders)]
        stem = [b"file %d" % index, "résumé-%d".encode() % index, b"plain-%d" % index,
                b"raw-\xe9-%d" % index][index % 4]
        name = stem + extensions[index % len(extensions)]
        size = rng.choice([0, 1, 100, 1000, 4096, 20000, 70000, 300000])
        path = os.path.join(root_bytes, folder, name)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
        paths.append(path)
    big = os.path.join(root_bytes, b"Projects", b"big archive.bin")
    with open(big, "wb") as f:
        f.write(rng.randbytes(5 * 1024 * 1024 + 12345))
    paths.append(big)
    return paths


def engine_environment(work, extra=None):
    """The environment of an engine run: registry, temporary and runtime
    folders in `work` (and the home folder too, unless there is one)."""
    environment = dict(os.environ)
    environment.setdefault("HOME", work)
    environment["KEPTORA_REGISTRY_ROOT"] = os.path.join(work, "registry")
    # The system's temporary folder is never backed up; the engine gets its
    # own, away from the sample tree.
    environment["TMPDIR"] = os.path.join(work, "engine-tmp")
    os.makedirs(environment["TMPDIR"], exist_ok=True)
    # The user-interface sockets too: a run never meets another's engine.
    environment["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
    os.makedirs(environment["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    if extra:
        environment.update(extra)
    return environment


def prepare_engine(binary, data, server, work):
    """Writes the engine's settings with the account, then points them at
    `server`: a first run on an empty folder makes the settings file."""
    empty = os.path.join(work, "empty")
    os.makedirs(empty, exist_ok=True)
    subprocess.run([binary, "--custom", "--noStatus", "--dataFolder", data, "--backupFolder", empty, "-u", USER,
                    "-p", PASSWORD], input=b"q\n", env=engine_environment(work), capture_output=True, timeout=120,
                   check=True)
    engine_settings.point_at_server(data, "localhost:%d" % server.port, server.ca)


class Engine:
    """The engine running in the background on `folder`; its status block is
    read as it comes."""

    def __init__(self, binary, data, folder, work, extra_args=(), env=None, very_fast=True, user=None):
        """`very_fast`: the engine's test mode ("--veryFast", no pause between
        uploads); without it the engine runs as a user's does, at the
        server's pace. `user`: the account (a number) it runs as, with that
        number as its only group; this one's by default."""
        self.lines = []
        # When each line arrived (time.monotonic()), for timings that end at
        # a status block.
        self.times = []
        self.process = subprocess.Popen(
            [binary, "--custom", *(["--veryFast"] if very_fast else []), "--dataFolder", data, "--backupFolder",
             folder, *extra_args],
            env=engine_environment(work, env), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, **({"user": user, "group": user, "extra_groups": []} if user is not None else {}))
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            # Time first: a reader that sees the line finds its time.
            self.times.append(time.monotonic())
            self.lines.append(raw.decode("utf-8", "replace"))

    def status_at(self):
        """(line index, (to back up, backed up, crawling)) of the last status
        block, or None."""
        for index in range(len(self.lines) - 1, -1, -1):
            match = STATUS_LINE.search(self.lines[index])
            if match:
                return index, (int(match.group(1)), int(match.group(2)), "Crawling..." in self.lines[index])
        return None

    def last_status(self):
        """(to back up, backed up, crawling) of the last status block, or None."""
        found = self.status_at()
        return found[1] if found else None

    def status_block(self):
        """The text of the last status block, or ""."""
        found = self.status_at()
        if found is None:
            return ""
        block = []
        for line in self.lines[found[0]:]:
            if not line.strip() or (block and STATUS_LINE.search(line)):
                break
            block.append(line)
        return "".join(block)

    def stop(self, timeout=120):
        """Types "q" and waits for the engine to save and end."""
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"q\n")
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
        self.process.wait(timeout=timeout)
        self._close()
        return self.process.returncode

    def kill(self):
        self.process.kill()
        self.process.wait()
        self._close()

    def _close(self):
        self.reader.join(timeout=10)
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except BrokenPipeError:
                pass


def wait_for_backup(engine, server, paths, timeout=600):
    """Until the server holds every path and the engine has nothing left."""
    wanted = {os.fsdecode(p) for p in paths}
    # How much the engine had printed when the server was first seen holding
    # everything: only a status block printed after that tells that the
    # engine is done. The block before the crawl starts also reads "nothing
    # to back up", and a small tree is on the server within a second.
    held_from = []

    def done():
        if engine.process.poll() is not None:
            raise RuntimeError("the engine ended early:\n" + "".join(engine.lines[-40:]))
        found = engine.status_at()
        if found is None or found[1][0] != 0 or found[1][2]:
            return False
        # The server's list of a big tree is costly for both sides: asked
        # only while the engine says it has nothing left.
        if not held_from:
            if not wanted <= set(server.files()):
                return False
            held_from.append(len(engine.lines))
        return found[0] >= held_from[0]

    return wait_until(done, timeout, step=0.5)


def verify(server, paths):
    """(count, bytes, mismatches): every file's bytes against the server's download."""
    mismatches = []
    total = 0
    for path in paths:
        with open(path, "rb") as f:
            local = f.read()
        total += len(local)
        if server.admin.download(USER, os.fsdecode(path)) != local:
            mismatches.append(os.fsdecode(path))
    return len(paths), total, mismatches


def sample_paths(sample):
    """The sample tree's files, made on first use and kept: a later run
    backs up the same files."""
    if not os.path.isdir(sample):
        return make_sample_tree(sample)
    return sorted(os.path.join(d, f) for d, _, fs in os.walk(os.fsencode(sample)) for f in fs)


def show_progress(engine, stop, out=sys.stdout):
    """Prints the engine's counts whenever they change, until `stop` is set."""
    shown = None
    while not stop.wait(1.0):
        status = engine.last_status()
        if status is not None and status != shown:
            shown = status
            out.write("  %sto back up %d, backed up %d\n" % ("crawling, " if status[2] else "", status[0], status[1]))
            out.flush()


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) < 2:
        sys.exit(__doc__)
    binary, work, engine_args = os.path.abspath(argv[0]), os.path.abspath(argv[1]), argv[2:]
    sample, data = os.path.join(work, "sample"), os.path.join(work, "data")
    os.makedirs(work, exist_ok=True)
    for fresh in ("server", "data", "registry", "engine-tmp", "empty"):
        shutil.rmtree(os.path.join(work, fresh), ignore_errors=True)
    os.makedirs(data)
    paths = sample_paths(sample)
    sample_bytes = sum(os.path.getsize(p) for p in paths)
    with Server(os.path.join(work, "server")) as server:
        print("reference server on port %d, data in %s" % (server.port, server.data))
        print("backing up %d files (%d bytes) of %s; the engine's data and log in %s"
              % (len(paths), sample_bytes, sample, data), flush=True)
        prepare_engine(binary, data, server, work)
        engine = Engine(binary, data, sample, work, ("-u", USER, "-p", PASSWORD, *engine_args))
        stop_progress = threading.Event()
        progress = threading.Thread(target=show_progress, args=(engine, stop_progress), daemon=True)
        progress.start()
        started = time.monotonic()
        try:
            finished = wait_for_backup(engine, server, paths)
            elapsed = time.monotonic() - started
            # The engine's next status ticks find the queue empty and close
            # the backup cycle.
            if finished:
                wait_until(lambda: "Status: Completed" in engine.status_block(), 30)
        except RuntimeError as error:
            # Options the engine refused, or a start that failed: its own words.
            print(error)
            return 1
        finally:
            stop_progress.set()
            progress.join()
            if engine.process.poll() is None:
                engine.stop()
        print("the engine's last status block, at its stop:")
        sys.stdout.write("".join("  " + line for line in engine.status_block().splitlines(True)))
        stored = server.files()
        stored_bytes = sum(v[-1]["size"] for v in stored.values())
        print("the server holds %d files, %d bytes" % (len(stored), stored_bytes))
        count, total, mismatches = verify(server, paths)
        if not finished or mismatches:
            print("backup INCOMPLETE%s: %d of %d files differ or are missing"
                  % ("" if finished else " (timed out)", len(mismatches), count))
            for path in mismatches[:20]:
                print("  " + path)
            return 1
        print("every one of the %d sample files (%d bytes) is on the server, byte for byte (backed up in %.1f s)"
              % (count, total, elapsed))
        return 0


if __name__ == "__main__":
    sys.exit(main())
