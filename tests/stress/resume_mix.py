"""A big file rewritten in bursts while the engine backs it up, the engine
killed with SIGKILL now and then and started again, many times over. After
each run every version the reference server stores is checked against the
states the file had: a stored version that is no state of the file (a mix
of two versions) counts as a failure.

    python3 tests/stress/resume_mix.py BINARY [RUNS]

Each run: a 30 MB file of random bytes; a writer that rewrites a 1 MB region
at a time and then puts the old last-write time back (as a program that
keeps its file's time does), a burst of a few such rewrites every second or
so, each state's digest kept; the engine killed after a random moment and
started again, twice; then the writer stops and the engine is left to
finish. Prints the stored versions of each run and the count of those that
are no state of the file (the goal is 0).
"""

import hashlib
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

from backup_demo import USER, Engine, Server, prepare_engine, wait_for_backup  # noqa: E402

SIZE = 30 * 1024 * 1024
REGION = 1024 * 1024


class Writer(threading.Thread):
    """Rewrites regions of `path` in bursts, keeping the last-write time,
    and remembers the digest of every state the file passes through."""

    def __init__(self, path, rng):
        super().__init__(daemon=True)
        self.path, self.rng = path, rng
        self.content = bytearray(rng.randbytes(SIZE))
        with open(path, "wb") as f:
            f.write(self.content)
        self.states = {hashlib.sha256(self.content).hexdigest()}
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(self.rng.uniform(0.3, 1.5)):
            for _ in range(self.rng.randint(1, 4)):
                before = os.stat(self.path)
                at = self.rng.randrange(0, SIZE - REGION)
                region = self.rng.randbytes(REGION)
                self.content[at:at + REGION] = region
                # The digest before the write: a reader may see the new
                # state from the moment the write begins.
                self.states.add(hashlib.sha256(self.content).hexdigest())
                with open(self.path, "r+b") as f:
                    f.seek(at)
                    f.write(region)
                os.utime(self.path, ns=(before.st_atime_ns, before.st_mtime_ns))


def one_run(binary, work, seed):
    rng = random.Random(seed)
    sample, data = os.path.join(work, "sample"), os.path.join(work, "data")
    os.makedirs(sample)
    os.makedirs(data)
    big = os.path.join(sample, "big.bin")
    writer = Writer(big, rng)
    with Server(os.path.join(work, "server")) as server:
        prepare_engine(binary, data, server, work)
        server.admin.fault("slow", ms=150, actions=["s"])  # kills land mid-upload
        writer.start()
        for _ in range(2):
            engine = Engine(binary, data, sample, work)
            time.sleep(rng.uniform(2.0, 8.0))
            engine.kill()
        writer.stop.set()
        writer.join()
        server.admin.delete("faults")
        engine = Engine(binary, data, sample, work)
        finished = wait_for_backup(engine, server, [big.encode()], timeout=600)
        engine.stop()
        versions = server.admin.versions(USER, big)
        foreign = [v["version"] for v in versions
                   if hashlib.sha256(server.admin.download(USER, big, v["version"])).hexdigest() not in writer.states]
    return finished, len(versions), foreign


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    total_versions = total_foreign = 0
    for run in range(runs):
        work = tempfile.mkdtemp(prefix="keptora-resume-mix-")
        try:
            finished, count, foreign = one_run(binary, work, run)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        total_versions += count
        total_foreign += len(foreign)
        print("run %2d: %s, %d stored versions, %d no state of the file %s"
              % (run + 1, "finished" if finished else "NOT FINISHED", count, len(foreign), foreign or ""),
              flush=True)
    print("%d runs: %d stored versions, %d of them no state of the file" % (runs, total_versions, total_foreign))
    sys.exit(1 if total_foreign else 0)


if __name__ == "__main__":
    main()
