#!/usr/bin/env python3
"""A whole backup, as a user gets it: the engine backing up a generated tree
of small files to the reference server on loopback, from launch until the
server holds every file. The runs, each to a fresh server:

- the specified workers (a dispatcher and its prefetcher) in the engine's
  test mode ("--veryFast": no pauses), then the unchanged tree with the same
  data folder, which should find that nothing changed;
- eight upload workers side by side, in the test mode;
- the default mode a user gets (the server's pace between files, the
  crawler's politeness pause);
- a smaller tree over a round trip of 20 ms (a delay proxy on loopback,
  delay_proxy.py), with the specified workers and with eight;
- restic backing up the same tree into a local repository (twice) and to a
  REST repository over HTTPS (rclone serve restic), when installed;
- the engine's own poster sending checks and uploads to a sink that answers
  at once (https_floor.py), the floor of what its requests cost.

Prints one table (client CPU, wall, peak resident memory, server CPU,
requests per file, files per second) and TARGET lines.

usage: backup_bench.py ENGINE BENCH_DATA [FILES [FOLDERS]]

The tree (BENCH_DATA/backup-tree, FILES files of 1 to 16 KiB in about
FOLDERS folders; 20,000 and 1,000 by default) and the round trip's tree
(BENCH_DATA/latency-tree) are made once and reused; everything else starts
empty on every run.
"""

import collections
import http.client
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))

import backup_demo  # noqa: E402
import engine_settings  # noqa: E402
import https_floor  # noqa: E402
from delay_proxy import DelayProxy  # noqa: E402
from backup_demo import Engine, Server, prepare_engine  # noqa: E402
from crawl_process import proc_cpu_seconds, proc_peak_rss_mib  # noqa: E402
from refsrv.client import Admin, read_admin_token  # noqa: E402

CRAWL_END = b"Crawl pass finished"
# Log lines worth a look after a run; a clean backup writes none.
TROUBLE = (b"rror", b"ailed", b"NetworkDown", b"xception", b"Improper", b"Problem")
RUN_TIMEOUT = 3 * 3600
RESTIC_PASSWORD = "keptora-bench"
# Pairs of requests for the cost of HTTPS on its own.
FLOOR_PAIRS = 5000
# The workers side by side of the wide runs.
BENCH_WORKERS = 8
# The run over a long round trip: its files and the delay each way.
LATENCY_FILES = 2000
ONE_WAY_DELAY = 0.010


# -- the tree

def make_tree(root, files, folders, seed=11):
    """FILES files of 1 to 16 KiB, every one different (the server knows a
    small file by its checksum: a repeated file would not be uploaded), in
    a hundred files' worth of top folders each holding leaf folders."""
    rng = random.Random(seed)
    top = max(1, folders // 100)
    leaves = [os.path.join(root, "group-%03d" % t, "folder-%03d" % l)
              for t in range(top) for l in range(max(1, folders // top))]
    for leaf in leaves:
        os.makedirs(leaf, exist_ok=True)
    stems = ("report", "photo", "notes", "invoice", "track", "source", "sheet", "scan")
    extensions = (".txt", ".jpg", ".doc", ".pdf", ".mp3", ".cpp", ".xlsx", ".bin")
    for index in range(files):
        name = "%s-%06d%s" % (stems[index % len(stems)], index, extensions[(index // 8) % len(extensions)])
        with open(os.path.join(leaves[index % len(leaves)], name), "wb") as f:
            f.write(rng.randbytes(rng.randint(1024, 16384)))


def ensure_tree(root, files, folders):
    marker = root + ".complete"
    wanted = "%d files, %d folders, v1\n" % (files, folders)
    try:
        with open(marker) as f:
            if f.read() == wanted:
                return
    except FileNotFoundError:
        pass
    print("making the tree: %d files in about %d folders (once) ..." % (files, folders), flush=True)
    shutil.rmtree(root, ignore_errors=True)
    if os.path.exists(marker):
        os.unlink(marker)
    make_tree(root, files, folders)
    with open(marker, "w") as f:
        f.write(wanted)


def tree_paths(root):
    return [os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs]


def warm(paths):
    """Reads every file once, so that every run below meets a warm cache."""
    total = 0
    for path in paths:
        with open(path, "rb") as f:
            total += len(f.read())
    return total


# -- the server's requests

def last_seq(admin):
    """The number of the server's latest request, asked cheaply: the list of
    requests is a big answer, whose making the server's CPU would count."""
    try:
        return admin.get("status")["last_request"]
    except (OSError, http.client.HTTPException):
        # Closed by the server after five idle minutes; asked again anew.
        return admin.get("status")["last_request"]


class RequestCounter:
    """Counts the server's requests by action and answer while a run lasts.
    The server keeps only its latest 2,000 requests, so it is asked often;
    the sequence numbers tell how many went by unseen."""

    def __init__(self, port, token, since):
        self.admin = Admin(port, token)
        self.seq = since
        self.counts = collections.Counter()
        self.unseen = 0
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _poll(self):
        for entry in self.admin.get("requests", since=str(self.seq))["requests"]:
            self.unseen += entry["seq"] - self.seq - 1
            self.seq = entry["seq"]
            answer = entry.get("answer", "")
            resp = answer.split("resp=", 1)[1].split("\n", 1)[0].strip() if "resp=" in answer else "?"
            self.counts[(entry.get("action") or entry.get("fault") or "?", resp)] += 1

    def _run(self):
        while not self.stop_event.wait(0.3):
            self._poll()

    def finish(self):
        self.stop_event.set()
        self.thread.join()
        self._poll()
        self.admin.close()
        return self.counts, self.unseen

    @staticmethod
    def of(counts, action):
        return sum(n for (a, _), n in counts.items() if a == action)


# -- the engine

class LogFollower:
    """New lines of the engine's log, across its rotation (at 10 MB the log
    becomes log.txt.old and a new log.txt begins): the open file is read to
    its end before the new one is opened."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "rb") if os.path.exists(path) else None
        if self.file is not None:
            self.file.seek(0, os.SEEK_END)
        self.pending = b""

    def lines(self):
        chunk = b""
        if self.file is not None:
            chunk = self.file.read()
        try:
            current = os.stat(self.path).st_ino
        except FileNotFoundError:
            current = None
        rotated = current is not None and (self.file is None or current != os.fstat(self.file.fileno()).st_ino)
        if rotated:
            if self.file is not None:
                chunk += self.file.read()
                self.file.close()
            self.file = open(self.path, "rb")
            chunk += self.file.read()
        lines = (self.pending + chunk).split(b"\n")
        self.pending = lines.pop()
        return lines

    def close(self):
        if self.file is not None:
            self.file.close()


def engine_run(binary, data, tree, work, server, paths, label, very_fast=True, extra_args=()):
    """Runs the engine until, after its crawl pass, a status block says it has
    nothing left and the server holds every path. Returns the figures,
    taken at that status block, before the engine is told to stop, with
    the time from launch to the end of the crawl pass ("crawl")."""
    log = LogFollower(os.path.join(data, "log.txt"))
    wanted = {os.fsdecode(p) for p in paths}
    server_cpu_before = proc_cpu_seconds(server.process.pid)
    launched = time.monotonic()
    engine = Engine(binary, data, tree, work, extra_args=extra_args, very_fast=very_fast)
    crawl_done_at = None   # engine output length when the crawl pass ended
    crawl_seconds = None
    trouble = []
    next_report = launched + 30
    next_server_check = 0.0
    figures = None
    try:
        while figures is None:
            now = time.monotonic()
            if engine.process.poll() is not None:
                raise RuntimeError("the engine ended (status %s):\n%s"
                                   % (engine.process.returncode, "".join(engine.lines[-20:])))
            if now - launched > RUN_TIMEOUT:
                raise RuntimeError("no end after %d s:\n%s" % (RUN_TIMEOUT, engine.status_block()))
            for line in log.lines():
                if crawl_done_at is None and CRAWL_END in line:
                    crawl_done_at = len(engine.lines)
                    crawl_seconds = time.monotonic() - launched
                if any(word in line for word in TROUBLE):
                    trouble.append(line.decode("utf-8", "replace"))
            found = engine.status_at()
            if now >= next_report:
                next_report = now + 30
                status = found[1] if found else (0, 0, True)
                print("    %4.0f s: %sto back up %d, backed up %d; engine cpu %.1f s, server cpu %.1f s"
                      % (now - launched, "crawling, " if status[2] else "", status[0], status[1],
                         proc_cpu_seconds(engine.process.pid),
                         proc_cpu_seconds(server.process.pid) - server_cpu_before), flush=True)
            # Done: after a crawl pass, or, when the queues came back from the
            # state files and there is nothing to crawl, once every file
            # counts as backed up.
            settled = crawl_done_at is not None or (found is not None and found[1][1] >= len(paths))
            if (settled and found is not None and found[0] >= (crawl_done_at or 0)
                    and found[1][0] == 0 and not found[1][2] and now >= next_server_check):
                done_at = engine.times[found[0]]
                cpu, rss = proc_cpu_seconds(engine.process.pid), proc_peak_rss_mib(engine.process.pid)
                server_cpu = proc_cpu_seconds(server.process.pid) - server_cpu_before
                # The list of every stored file is a big answer: asked once
                # the engine says it is done, and not again for a while.
                if wanted <= set(server.files()):
                    figures = {"wall": done_at - launched, "cpu": cpu, "rss": rss, "server_cpu": server_cpu,
                               "backed_up": found[1][1], "crawl": crawl_seconds}
                else:
                    next_server_check = now + 10
            time.sleep(0.2)
    finally:
        log.close()
        stopping = time.monotonic()
        try:
            code = engine.stop(timeout=600)
        except subprocess.TimeoutExpired:
            engine.kill()
            code = "killed after 600 s"
    figures["stop"] = time.monotonic() - stopping
    figures["exit"] = code
    figures["trouble"] = trouble
    print("  %s: %.1f s wall, engine cpu %.1f s, peak %.1f MiB, server cpu %.1f s; stopped in %.1f s (status %s)"
          % (label, figures["wall"], figures["cpu"], figures["rss"], figures["server_cpu"], figures["stop"], code))
    if trouble:
        print("    %d log lines of trouble, the first ones:" % len(trouble))
        for line in trouble[:8]:
            print("      " + line)
    return figures


# -- restic

def restic_run(repository, tree, environment):
    """restic backing up `tree`; `repository`: its repository options."""
    with tempfile.TemporaryFile() as errors:
        begun = time.monotonic()
        process = subprocess.Popen(["restic", *repository, "backup", "--quiet", tree], env=environment,
                                   stdout=subprocess.DEVNULL, stderr=errors)
        # wait4 on the one process: its own CPU and peak memory, not ours.
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.monotonic() - begun
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            errors.seek(0)
            raise RuntimeError("restic backup failed:\n" + errors.read().decode("utf-8", "replace"))
    return {"wall": elapsed, "cpu": usage.ru_utime + usage.ru_stime, "rss": usage.ru_maxrss / 1024}


def restic_environment(bench_data):
    cache = os.path.join(bench_data, "restic-cache")
    shutil.rmtree(cache, ignore_errors=True)
    return dict(os.environ, RESTIC_PASSWORD=RESTIC_PASSWORD, RESTIC_CACHE_DIR=cache)


def restic_local(bench_data, tree):
    """restic into a fresh local repository: the first backup and one of the
    unchanged tree."""
    repository = os.path.join(bench_data, "restic-repo")
    shutil.rmtree(repository, ignore_errors=True)
    environment = restic_environment(bench_data)
    subprocess.run(["restic", "--repo", repository, "init"], env=environment, check=True, capture_output=True)
    first = restic_run(["--repo", repository], tree, environment)
    second = restic_run(["--repo", repository], tree, environment)
    shutil.rmtree(repository, ignore_errors=True)
    return first, second


def restic_rest(bench_data, tree):
    """restic to a REST repository served over HTTPS on loopback by rclone
    (`rclone serve restic`), with the bench's own certificate: the same kind
    of peer as the engine's, a server behind HTTPS requests. The server's
    CPU is rclone's."""
    certs = os.path.join(bench_data, "sink-certs")
    https_floor.ensure_certs(certs)
    repository = os.path.join(bench_data, "restic-rest-repo")
    shutil.rmtree(repository, ignore_errors=True)
    os.makedirs(repository)
    with tempfile.TemporaryFile() as log:
        server = subprocess.Popen(["rclone", "serve", "restic", "--addr", "127.0.0.1:0", "--cert",
                                   os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
                                   repository], stdout=log, stderr=log)
        try:
            port = None
            deadline = time.monotonic() + 30
            while port is None and time.monotonic() < deadline and server.poll() is None:
                time.sleep(0.2)
                log.seek(0)
                for word in log.read().decode("utf-8", "replace").split():
                    if word.startswith("https://127.0.0.1:"):
                        port = int(word.split(":")[2].strip("/"))
            if port is None:
                log.seek(0)
                raise RuntimeError("rclone serve restic did not start:\n" + log.read().decode("utf-8", "replace"))
            environment = restic_environment(bench_data)
            url = "rest:https://127.0.0.1:%d/" % port
            options = ["--cacert", os.path.join(certs, "ca.pem")]
            subprocess.run(["restic", "--repo", url, *options, "init"], env=environment, check=True,
                           capture_output=True)
            before = proc_cpu_seconds(server.pid)
            run = restic_run(["--repo", url, *options], tree, environment)
            run["server_cpu"] = proc_cpu_seconds(server.pid) - before
            return run
        finally:
            server.terminate()
            server.wait()
            shutil.rmtree(repository, ignore_errors=True)


# -- the whole

def fresh_run_folder(bench_data, name):
    """(work folder, engine data folder) of a run, empty."""
    work = os.path.join(bench_data, name)
    shutil.rmtree(work, ignore_errors=True)
    data = os.path.join(work, "data")
    os.makedirs(data)
    return work, data


def first_backup(binary, bench_data, name, tree, paths, label, workers=None, very_fast=True, delay=None):
    """A first backup of `paths` to a fresh server, with `workers` upload
    workers (None: the default), over a round trip of 2 * `delay` seconds
    when given. Adds the server's requests per file."""
    work, data = fresh_run_folder(bench_data, name)
    extra = ("--uploadWorkers", str(workers)) if workers else ()
    with Server(os.path.join(work, "server")) as server:
        prepare_engine(binary, data, server, work)
        if delay is not None:
            proxy = DelayProxy(server.port, delay).start()
            engine_settings.point_at_server(data, "localhost:%d" % proxy.port, server.ca)
        try:
            seq = last_seq(server.admin)
            run = engine_run(binary, data, tree, work, server, paths, label, very_fast=very_fast, extra_args=extra)
            run["requests"] = last_seq(server.admin) - seq
            run["server_delay"] = server.admin.get("config")["delay"]
        finally:
            if delay is not None:
                proxy.stop()
    shutil.rmtree(os.path.join(work, "server", "store"), ignore_errors=True)
    return run


def seconds(value):
    return "%.1f s" % value if value is not None else "(no crawl pass seen)"


def verdict(ok):
    return "met" if ok else "NOT MET"


def table(rows):
    """One line per system: client CPU, wall, peak memory, server CPU,
    requests per file, files per second."""
    print("  %-44s %9s %9s %9s %10s %9s %8s" % ("", "client", "wall", "peak", "server", "requests", "files"))
    print("  %-44s %9s %9s %9s %10s %9s %8s" % ("system", "cpu s", "s", "MiB", "cpu s", "per file", "per s"))
    for label, run, files in rows:
        if run is None:
            print("  %-44s (not measured)" % label)
            continue
        def cell(key, form):
            return form % run[key] if run.get(key) is not None else "-"
        print("  %-44s %9s %9s %9s %10s %9s %8.0f"
              % (label, cell("cpu", "%.1f"), cell("wall", "%.1f"), cell("rss", "%.1f"), cell("server_cpu", "%.1f"),
                 "%.2f" % (run["requests"] / files) if run.get("requests") is not None else "-",
                 files / run["wall"]))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    bench_data = os.path.abspath(sys.argv[2])
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    folders = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    tree = os.path.join(bench_data, "backup-tree")
    ensure_tree(tree, files, folders)
    paths = tree_paths(tree)
    total = warm(paths)
    latency_tree = os.path.join(bench_data, "latency-tree")
    ensure_tree(latency_tree, LATENCY_FILES, LATENCY_FILES // 20)
    latency_paths = tree_paths(latency_tree)
    warm(latency_paths)
    print("whole backup of %d files (%.0f MiB) in %d folders to the reference server on loopback"
          % (len(paths), total / 2**20, sum(1 for _ in os.walk(tree))), flush=True)

    # The specified workers (a dispatcher and its prefetcher), then the
    # unchanged tree with the same data folder.
    work, data = fresh_run_folder(bench_data, "backup-run")
    with Server(os.path.join(work, "server")) as server:
        prepare_engine(binary, data, server, work)
        token = read_admin_token(os.path.join(server.data, "store", "admin-token"))
        seq = last_seq(server.admin)
        first = engine_run(binary, data, tree, work, server, paths, "engine, first backup")
        first["requests"] = last_seq(server.admin) - seq
        # A sample, byte for byte: the whole tree through the admin interface
        # would take longer than the backup.
        rng = random.Random(5)
        _, _, mismatches = backup_demo.verify(server, rng.sample(paths, min(200, len(paths))))

        seq = last_seq(server.admin)
        counter = RequestCounter(server.port, token, seq)
        second = engine_run(binary, data, tree, work, server, paths, "engine, unchanged tree")
        counts, unseen = counter.finish()
        second["requests"] = sum(counts.values()) + unseen
        new_versions = sum(len(v) - 1 for v in server.files().values())
        server_log = open(server.log_path, encoding="utf-8", errors="replace").read()
    shutil.rmtree(os.path.join(work, "server", "store"), ignore_errors=True)

    wide = first_backup(binary, bench_data, "backup-run-8", tree, paths, "engine, first backup, 8 workers",
                        workers=BENCH_WORKERS)
    # As a user runs the engine: the server's pace between files (its
    # delay, 10 ms) and the crawler's pause of 10 ms a step while more than
    # 1,000 files wait.
    default = first_backup(binary, bench_data, "backup-run-default", tree, paths,
                           "engine, first backup, default mode", very_fast=False)
    # Over a round trip of 20 ms, the default workers and eight.
    far = first_backup(binary, bench_data, "backup-run-far", latency_tree, latency_paths,
                       "engine, 20 ms round trip", delay=ONE_WAY_DELAY)
    far_wide = first_backup(binary, bench_data, "backup-run-far-8", latency_tree, latency_paths,
                            "engine, 20 ms round trip, 8 workers", workers=BENCH_WORKERS, delay=ONE_WAY_DELAY)

    restic = restic_second = restic_remote = None
    if shutil.which("restic") is None:
        print("  restic: not installed, not measured (bench/backup.sh installs it when run as root)")
    else:
        restic, restic_second = restic_local(bench_data, tree)
        if shutil.which("rclone") is not None:
            restic_remote = restic_rest(bench_data, tree)
        else:
            print("  rclone: not installed, restic to a REST repository not measured")
        print("  " + subprocess.run(["restic", "version"], capture_output=True, text=True).stdout.strip())
    # The requests on their own, by the poster built beside the engine.
    request_bench = os.path.join(os.path.dirname(os.path.dirname(binary)), "bench", "request_bench")
    floor = None
    if os.path.exists(request_bench):
        floor = https_floor.measure(request_bench, os.path.join(bench_data, "sink-certs"), FLOOR_PAIRS, 8192)
    shutil.rmtree(os.path.join(bench_data, "restic-cache"), ignore_errors=True)

    print()
    table([("engine, first backup (dispatcher + prefetcher)", first, len(paths)),
           ("engine, first backup, %d workers" % BENCH_WORKERS, wide, len(paths)),
           ("engine, unchanged tree", second, len(paths)),
           ("engine, first backup, default mode", default, len(paths)),
           ("engine, 20 ms round trip, %d files" % len(latency_paths), far, len(latency_paths)),
           ("engine, 20 ms round trip, %d workers" % BENCH_WORKERS, far_wide, len(latency_paths)),
           ("restic -> local repository", restic, len(paths)),
           ("restic -> local repository, unchanged tree", restic_second, len(paths)),
           ("restic -> REST over HTTPS (rclone serve)", restic_remote, len(paths))])
    print()
    print("  first backup: %d of 200 sampled files differ from the server's copy; the server's log %s"
          % (len(mismatches), "holds a traceback" if "Traceback" in server_log else "is clean"))
    print("  default mode: the server's delay %d ms; the crawl pass ended after %s against %s in the test mode"
          % (default["server_delay"], seconds(default["crawl"]), seconds(first["crawl"])))
    checks, uploads = RequestCounter.of(counts, "hi"), RequestCounter.of(counts, "s")
    print("  unchanged tree: %s%s; %d new versions stored"
          % (", ".join("%s resp=%s: %d" % (a, r, n) for (a, r), n in sorted(counts.items())) or "no requests",
             " (%d more went by unseen)" % unseen if unseen else "", new_versions))
    least = None
    if floor is not None and floor["engine"] is not None:
        least = floor["engine"] * first["requests"] / 1e6
        print("  HTTPS alone, %d requests (a check and an 8 KiB upload by turns) to a local sink that answers at "
              "once: the engine's poster %.0f us CPU per request, the curl command line %s; the first backup's "
              "%d requests cost %.1f s of CPU on their own"
              % (2 * FLOOR_PAIRS, floor["engine"], "%.0f us" % floor["curl"] if floor["curl"] is not None else
                 "not measured", first["requests"], least))

    print()
    rate = len(latency_paths) / far_wide["wall"]
    print("  TARGET  over a 20 ms round trip, %d small files at >= 150 files/s with %d workers: %.0f files/s -> %s"
          % (len(latency_paths), BENCH_WORKERS, rate, verdict(rate >= 150)))
    print("  TARGET  peak resident memory at most 64 MiB with %d workers: %.1f MiB (%.1f MiB at 20 ms) -> %s"
          % (BENCH_WORKERS, wide["rss"], far_wide["rss"], verdict(max(wide["rss"], far_wide["rss"]) <= 64)))
    print("  TARGET  engine peak resident memory at most 64 MiB: %.1f MiB -> %s"
          % (first["rss"], verdict(first["rss"] <= 64)))
    if least is not None:
        print("  TARGET  engine CPU at most 1.5 times its requests' alone: %.1f s against %.1f s (%.2f) -> %s"
              % (first["cpu"], least, first["cpu"] / least, verdict(first["cpu"] <= 1.5 * least)))
    else:
        print("  TARGET  engine CPU at most 1.5 times its requests' alone: not measured (no request_bench)")
    if restic_remote is not None:
        print("  TARGET  engine CPU at most restic's to a REST repository over HTTPS: %.1f s against %.1f s (%.2f) "
              "-> %s" % (first["cpu"], restic_remote["cpu"], first["cpu"] / restic_remote["cpu"],
                         verdict(first["cpu"] <= restic_remote["cpu"])))
    else:
        print("  TARGET  engine CPU at most restic's to a REST repository over HTTPS: not measured")
    print("  TARGET  with %d workers the first backup's wall at most half the default workers': %.1f s against "
          "%.1f s (%.2f) -> %s" % (BENCH_WORKERS, wide["wall"], first["wall"], wide["wall"] / first["wall"],
                                   verdict(wide["wall"] <= first["wall"] / 2)))
    print("  TARGET  on the unchanged tree the engine checks and uploads nothing: %d duplicate checks, "
          "%d uploads -> %s" % (checks, uploads, verdict(checks == 0 and uploads == 0 and not unseen)))


if __name__ == "__main__":
    main()
