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


def engine_environment(scratch, env=None):
    """The environment of a run: registry and temporary folder in `scratch`."""
    environment = dict(os.environ)
    environment.setdefault("HOME", scratch)
    environment["KEPTORA_REGISTRY_ROOT"] = os.path.join(scratch, "registry")
    # The engine never backs up its temporary folder; the tests' folders live
    # under the system's, so the engine gets one of its own.
    environment["TMPDIR"] = os.path.join(scratch, "engine-tmp")
    os.makedirs(environment["TMPDIR"], exist_ok=True)
    if env:
        environment.update(env)
    return environment


def run_engine(*args, env=None, timeout=60, keys=b"q\n"):
    """Runs the program with `args` and waits for it. `keys` is typed on its
    console (by default "q", which stops a running engine after a round)."""
    with tempfile.TemporaryDirectory() as scratch:
        completed = subprocess.run([BINARY, *args], env=engine_environment(scratch, env), input=keys,
                                   capture_output=True, timeout=timeout)
    return EngineRun(completed)
