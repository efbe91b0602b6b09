"""Runs the real KeptoraCrawler binary for the end-to-end tests."""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

from backup_demo import engine_environment  # noqa: E402,F401  (the tests' runs and the demo's alike)


BINARY = os.environ.get("KEPTORA_BINARY", "")


class EngineRun:
    """One finished run of the program: exit status and output."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.out = completed.stdout.decode("utf-8", "replace")
        self.err = completed.stderr.decode("utf-8", "replace")


def run_engine(*args, env=None, timeout=60, keys=b"q\n", cwd=None, umask=None):
    """Runs the program with `args` and waits for it. `keys` is typed on its
    console (by default "q", which stops a running engine after a round).
    `umask`, when given, is the program's umask."""
    with tempfile.TemporaryDirectory() as scratch:
        completed = subprocess.run([BINARY, *args], env=engine_environment(scratch, env), input=keys,
                                   capture_output=True, timeout=timeout, cwd=cwd,
                                   preexec_fn=None if umask is None else (lambda: os.umask(umask)))
    return EngineRun(completed)


def start_engine(scratch, *args, env=None, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL):
    """Starts the program in the background; the caller waits for it."""
    return subprocess.Popen([BINARY, *args], env=engine_environment(scratch, env), stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE)


def wait_until(condition, timeout=60):
    """Polls `condition` until it holds; False when `timeout` seconds passed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False
