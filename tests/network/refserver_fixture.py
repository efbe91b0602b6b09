"""Starts and stops a reference server for the C++ network tests.

    refserver_fixture.py start STATE   starts a strict server (port 0) in the background and
                                       writes {"pid", "port", "ca", "data", "admin_token"}
                                       to STATE (owner-only: it holds the admin token)
    refserver_fixture.py stop STATE    stops it
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def scratch_folder():
    """The server's data folder: in memory when there is room. The tests that
    share this server are about the wire, and each stored segment costs the
    server an fsync; on a disk that another suite keeps busy beside them an
    fsync can take seconds, and a test's answers then arrive too late."""
    try:
        shm = os.statvfs("/dev/shm")
        if shm.f_bavail * shm.f_frsize >= 1 << 30 and os.access("/dev/shm", os.W_OK | os.X_OK):
            return tempfile.mkdtemp(prefix="keptora-net-refserver-", dir="/dev/shm")
    except OSError:
        pass
    return tempfile.mkdtemp(prefix="keptora-net-refserver-")


def start(state):
    data = scratch_folder()
    log_path = os.path.join(data, "server.log")
    with open(log_path, "wb") as log:
        # Strict: a request of the engine's that departs from the wire form
        # in any detail is refused, and the test that sent it fails.
        process = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tools", "refserver", "refserver.py"), "--port", "0", "--strict",
             "--data", os.path.join(data, "server")],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with open(log_path, encoding="utf-8", errors="replace") as log:
            match = re.search(r"listening on port (\d+), CA certificate (\S+)", log.read())
        if match:
            # The server writes its token file before it prints the line.
            with open(os.path.join(data, "server", "admin-token"), encoding="ascii") as f:
                token = f.read().strip()
            try:
                os.unlink(state)
            except FileNotFoundError:
                pass
            fd = os.open(state, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            with os.fdopen(fd, "w") as f:
                json.dump({"pid": process.pid, "port": int(match.group(1)), "ca": match.group(2), "data": data,
                           "admin_token": token}, f)
            return 0
        if process.poll() is not None:
            break
        time.sleep(0.1)
    process.kill()
    sys.stderr.write(open(log_path, errors="replace").read())
    return 1


def stop(state):
    try:
        with open(state) as f:
            info = json.load(f)
    except OSError:
        return 0
    try:
        os.kill(info["pid"], signal.SIGTERM)
    except ProcessLookupError:
        pass
    shutil.rmtree(info["data"], ignore_errors=True)
    os.remove(state)
    return 0


if __name__ == "__main__":
    action, path = sys.argv[1], sys.argv[2]
    sys.exit(start(path) if action == "start" else stop(path))
