"""Runs the real KeptoraCrawler binary for the end-to-end tests."""

import os
import subprocess
import tempfile


BINARY = os.environ.get("KEPTORA_BINARY", "")


class EngineRun:
    """One finished run of the program: exit status and output."""

    def __init__(self, completed):
        self.status = completed.returncode
        self.out = completed.stdout.decode("utf-8", "replace")
        self.err = completed.stderr.decode("utf-8", "replace")


def run_engine(*args, env=None, timeout=60):
    """Runs the program with `args` in a scratch home and waits for it."""
    environment = dict(os.environ)
    with tempfile.TemporaryDirectory() as home:
        environment.setdefault("HOME", home)
        environment["KEPTORA_REGISTRY_ROOT"] = os.path.join(home, "registry")
        if env:
            environment.update(env)
        completed = subprocess.run([BINARY, *args], env=environment, capture_output=True, timeout=timeout)
    return EngineRun(completed)
