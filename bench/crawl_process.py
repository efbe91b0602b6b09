#!/usr/bin/env python3
"""Whole-process crawl figures, as a user sees them.

Starts the engine on a fresh data folder with TREE as its only backup folder
and watches its diagnostic log: the crawl begins at the crawler's restart
line and ends at its pass-finished line. Beside it, in the same run and
alternating with it, find lists the same tree with every file's size and
time. Prints the best of RUNS for each, the CPU seconds and peak resident
memory of each process, and the ratios to find.

usage: crawl_process.py ENGINE TREE WORKDIR [RUNS]
"""

import os
import shutil
import signal
import subprocess
import sys
import time

CRAWL_START = b"Forcing immediate restart of crawler"
CRAWL_END = b"Crawl pass finished"
TICKS = os.sysconf("SC_CLK_TCK")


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


def run_engine(engine, tree, workdir):
    data = os.path.join(workdir, "engine-data")
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data, mode=0o700)
    log = os.path.join(data, "log.txt")
    # --veryFast: the crawler's yield to uploading (a pause per file while
    # more than a thousand files are pending) would otherwise set the pace.
    command = [engine, "--custom", "--noStatus", "--veryFast", "--dataFolder", data,
               "--backupFolder", tree, "-u", "bench", "-p", "bench"]
    launched = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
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
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return {"launch": ended - launched, "crawl": ended - started, "cpu": cpu, "rss": rss}


def run_find(tree):
    begun = time.monotonic()
    process = subprocess.Popen(["find", tree, "-type", "f", "-printf", "%s %T@\n"],
                               stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - begun
    if status != 0:
        raise RuntimeError("find failed")
    return {"launch": elapsed, "crawl": elapsed, "cpu": usage.ru_utime + usage.ru_stime,
            "rss": usage.ru_maxrss / 1024}


def count_files(tree):
    return sum(len(files) for _, _, files in os.walk(tree))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    engine, tree, workdir = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    files = count_files(tree)
    run_find(tree)  # warm the cache
    engine_runs, find_runs = [], []
    for _ in range(runs):
        find_runs.append(run_find(tree))
        engine_runs.append(run_engine(engine, tree, workdir))
    best = lambda rows, key: min(row[key] for row in rows)
    e_crawl, e_launch = best(engine_runs, "crawl"), best(engine_runs, "launch")
    f_time = best(find_runs, "crawl")
    print(f"whole-process crawl, {files} files, best of {runs}, alternating with find")
    print(f"  find -printf '%s %T@':  {files / f_time:9.0f} files/s  {f_time:6.3f} s"
          f"  cpu {best(find_runs, 'cpu'):6.3f} s  peak {best(find_runs, 'rss'):6.1f} MiB")
    print(f"  engine while crawling:  {files / e_crawl:9.0f} files/s  {e_crawl:6.3f} s"
          f"  cpu {best(engine_runs, 'cpu'):6.3f} s  peak {best(engine_runs, 'rss'):6.1f} MiB")
    print(f"  engine launch to queued:{files / e_launch:9.0f} files/s  {e_launch:6.3f} s")
    crawl_ratio, launch_ratio = f_time / e_crawl, f_time / e_launch
    # Each engine run beside the find run just before it: the machine's
    # drift between runs cancels out of these.
    paired = sorted(f["crawl"] / e["crawl"] for f, e in zip(find_runs, engine_runs))
    print(f"  while crawling, per pair of runs: median {paired[len(paired) // 2]:.2f}, "
          f"range {paired[0]:.2f} to {paired[-1]:.2f}")
    print(f"  TARGET  while crawling at least 0.7 of find: {crawl_ratio:.2f} -> "
          f"{'met' if crawl_ratio >= 0.7 else 'NOT MET'}")
    print(f"  TARGET  launch to queued at least 0.5 of find: {launch_ratio:.2f} -> "
          f"{'met' if launch_ratio >= 0.5 else 'NOT MET'}")


if __name__ == "__main__":
    main()
