#!/usr/bin/env python3
"""Whole-process crawl figures, as a user sees them.

Starts the engine on a fresh data folder with TREE as its only backup folder
and watches its diagnostic log: the crawl begins at the crawler's restart
line and ends at its pass-finished line. The engine's server is a port of
its own that nobody listens on (so that nothing but the crawl runs), and
its temporary folder lies outside the tree. A crawl counts only when the
engine then holds every file of the tree in its queue (keptoractl status);
otherwise the bench fails.

Beside it, in the same run and alternating with it: find listing the tree
with every file's size and time, and bare_walker (getdents64 and fstatat
per entry, nothing else: the floor of such a crawl). Prints the best of
RUNS for each, the CPU seconds and peak resident memory of each process,
the ratios and the TARGET lines.

usage: crawl_process.py ENGINE TREE WORKDIR [RUNS]
   keptoractl and bare_walker are taken from ENGINE's build tree
   (tools/keptoractl/keptoractl, bench/bare_walker).
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))

import engine_settings  # noqa: E402
from backup_demo import engine_environment  # noqa: E402

CRAWL_START = b"Forcing immediate restart of crawler"
CRAWL_END = b"Crawl pass finished"
TICKS = os.sysconf("SC_CLK_TCK")
# The engine's peak memory per file before its crawl looked files up ahead,
# measured by this bench (best of five, this machine): 30.1 MiB for 100,000
# files.
PEAK_KIB_PER_FILE_BEFORE = 30.1 * 1024 / 100000


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", "rb") as f:
        fields = f.read().rsplit(b")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICKS


def proc_peak_rss_mib(pid):
    with open(f"/proc/{pid}/status", "rb") as f:
        for line in f:
            if line.startswith(b"VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


class ClosedPort:
    """A loopback port bound and never listened on: a connection to it is
    refused at once, and no other program can take it meanwhile."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def close(self):
        self.socket.close()


def prepare_data(engine, workdir, port):
    """A data folder with the account's settings, pointed at `port`: the
    template each run's data folder is copied from."""
    template = os.path.join(workdir, "engine-data-template")
    shutil.rmtree(template, ignore_errors=True)
    os.makedirs(template, mode=0o700)
    empty = os.path.join(workdir, "empty")
    os.makedirs(empty, exist_ok=True)
    subprocess.run([engine, "--custom", "--noStatus", "--dataFolder", template, "--backupFolder", empty,
                    "-u", "bench", "-p", "bench"], input=b"q\n", env=engine_environment(workdir),
                   capture_output=True, timeout=120, check=True)
    ca = "/etc/ssl/certs/ca-certificates.crt"
    engine_settings.point_at_server(template, "localhost:%d" % port, ca)
    # The first run's log is no part of any crawl.
    os.unlink(os.path.join(template, "log.txt"))
    return template


def queued_files(keptoractl, workdir):
    """The files in the engine's queue, once its user interface answers
    (it may open its sockets after a short crawl has ended)."""
    deadline = time.monotonic() + 60
    while True:
        done = subprocess.run([keptoractl, "status", "--json"], env=engine_environment(workdir),
                              capture_output=True, timeout=60)
        if done.returncode == 0:
            return json.loads(done.stdout)["filesKnown"]
        if done.returncode != 3 or time.monotonic() > deadline:
            raise RuntimeError("keptoractl status failed: %s" % done.stderr.decode(errors="replace"))
        time.sleep(0.2)


def run_engine(engine, keptoractl, template, tree, files, workdir):
    data = os.path.join(workdir, "engine-data")
    shutil.rmtree(data, ignore_errors=True)
    shutil.copytree(template, data)
    os.chmod(data, 0o700)
    log = os.path.join(data, "log.txt")
    # --veryFast: the crawler's yield to uploading (a pause per file while
    # more than a thousand files are pending) would otherwise set the pace.
    command = [engine, "--custom", "--noStatus", "--veryFast", "--dataFolder", data, "--backupFolder", tree]
    launched = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=engine_environment(workdir))
    started = ended = None
    seen = b""
    offset = 0
    deadline = launched + 600
    try:
        while ended is None:
            if process.poll() is not None:
                raise RuntimeError(f"the engine ended early (status {process.returncode})")
            if time.monotonic() > deadline:
                raise RuntimeError("the crawl did not finish within 600 s")
            try:
                with open(log, "rb") as f:
                    f.seek(offset)
                    chunk = f.read()
            except FileNotFoundError:
                chunk = b""
            if chunk:
                offset += len(chunk)
                seen += chunk
                now = time.monotonic()
                if started is None and CRAWL_START in seen:
                    started = now
                if started is not None and CRAWL_END in seen[seen.find(CRAWL_START):]:
                    ended = now
                    cpu = proc_cpu_seconds(process.pid)
                    rss = proc_peak_rss_mib(process.pid)
            time.sleep(0.005)
        # A crawl that did not queue the whole tree is no crawl of it.
        queued = queued_files(keptoractl, workdir)
        if queued != files:
            raise RuntimeError("the engine queued %d of the tree's %d files: no crawl of the tree to report"
                               % (queued, files))
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return {"launch": ended - launched, "crawl": ended - started, "cpu": cpu, "rss": rss}


def run_lister(command):
    begun = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - begun
    if status != 0:
        raise RuntimeError("%s failed" % command[0])
    return {"launch": elapsed, "crawl": elapsed, "cpu": usage.ru_utime + usage.ru_stime,
            "rss": usage.ru_maxrss / 1024}


def count_files(tree):
    return sum(len(files) for _, _, files in os.walk(tree))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    engine, tree, workdir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    build = os.path.dirname(os.path.dirname(engine))
    keptoractl = os.path.join(build, "tools", "keptoractl", "keptoractl")
    walker = os.path.join(build, "bench", "bare_walker")
    for program in (keptoractl, walker):
        if not os.access(program, os.X_OK):
            sys.exit("crawl_process.py: %s is not built" % program)
    os.makedirs(workdir, exist_ok=True)
    files = count_files(tree)
    find = ["find", tree, "-type", "f", "-printf", "%s %T@\n"]
    bare = [walker, tree]
    run_lister(find)  # warm the cache
    closed = ClosedPort()
    try:
        template = prepare_data(engine, workdir, closed.port)
        engine_runs, find_runs, walker_runs = [], [], []
        for _ in range(runs):
            find_runs.append(run_lister(find))
            walker_runs.append(run_lister(bare))
            engine_runs.append(run_engine(engine, keptoractl, template, tree, files, workdir))
    finally:
        closed.close()
    best = lambda rows, key: min(row[key] for row in rows)
    e_crawl, e_launch = best(engine_runs, "crawl"), best(engine_runs, "launch")
    f_time, w_time = best(find_runs, "crawl"), best(walker_runs, "crawl")
    rss = best(engine_runs, "rss")
    print(f"whole-process crawl, {files} files (every one queued), best of {runs}, alternating")
    print(f"  bare walker:            {files / w_time:9.0f} files/s  {w_time:6.3f} s"
          f"  cpu {best(walker_runs, 'cpu'):6.3f} s  peak {best(walker_runs, 'rss'):6.1f} MiB")
    print(f"  find -printf '%s %T@':  {files / f_time:9.0f} files/s  {f_time:6.3f} s"
          f"  cpu {best(find_runs, 'cpu'):6.3f} s  peak {best(find_runs, 'rss'):6.1f} MiB")
    print(f"  engine while crawling:  {files / e_crawl:9.0f} files/s  {e_crawl:6.3f} s"
          f"  cpu {best(engine_runs, 'cpu'):6.3f} s  peak {rss:6.1f} MiB")
    print(f"  engine launch to queued:{files / e_launch:9.0f} files/s  {e_launch:6.3f} s")
    # Each engine run beside the runs just before it: the machine's drift
    # between runs cancels out of these.
    paired = sorted(w["crawl"] / e["crawl"] for w, e in zip(walker_runs, engine_runs))
    print(f"  while crawling / walker, per run: median {paired[len(paired) // 2]:.2f}, "
          f"range {paired[0]:.2f} to {paired[-1]:.2f}")
    to_walker, to_find, launch_to_walker = w_time / e_crawl, f_time / e_crawl, w_time / e_launch
    per_file = rss * 1024 / files
    print(f"  TARGET  while crawling at least 0.8 of the walker: {to_walker:.2f} -> "
          f"{'met' if to_walker >= 0.8 else 'NOT MET'}")
    print(f"  TARGET  while crawling at least as fast as find: {to_find:.2f} -> "
          f"{'met' if to_find >= 1.0 else 'NOT MET'}")
    print(f"  TARGET  launch to queued at least 0.7 of the walker: {launch_to_walker:.2f} -> "
          f"{'met' if launch_to_walker >= 0.7 else 'NOT MET'}")
    print(f"  TARGET  peak memory per file at most {PEAK_KIB_PER_FILE_BEFORE:.3f} KiB: {per_file:.3f} KiB -> "
          f"{'met' if per_file <= PEAK_KIB_PER_FILE_BEFORE else 'NOT MET'}")


if __name__ == "__main__":
    main()
