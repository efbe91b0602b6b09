"""What the HTTPS requests of a first backup cost on their own, without the
rest of the engine: pairs of a duplicate check and a small upload posted over
one kept-alive connection to a local sink (https_sink.py), once by the
engine's own poster (request_bench) and once by the curl command line. The
client's CPU seconds per request, beside each other.

    measure(request_bench, certs, pairs, body_bytes) -> {"engine": us, "curl": us}

A figure is None when that client could not be run.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")


def ensure_certs(certs):
    if not os.path.exists(os.path.join(certs, "server.pem")):
        subprocess.run(["sh", os.path.join(ROOT, "tools", "refserver", "make-certs.sh"), certs],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def child_cpu(command, **kwargs):
    """Runs `command`; its CPU seconds, or None when it failed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        print("    %s failed: %s" % (os.path.basename(command[0]), done.stderr.decode(errors="replace")[-300:]))
        return None
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def curl_cpu(port, ca, pairs, body_bytes, folder):
    """The curl command line posting the same pairs over one connection."""
    if shutil.which("curl") is None:
        return None
    check = os.path.join(folder, "check.txt")
    upload = os.path.join(folder, "upload.bin")
    with open(check, "w") as out:
        out.write("a=hi&cs=%s&s=%d&sn=-1&nameoffile=report-004711.txt" % ("A" * 40, body_bytes))
    with open(upload, "wb") as out:
        out.write(bytes((i * 131 + 7) % 256 for i in range(body_bytes)))
    config = os.path.join(folder, "requests.cfg")
    url = "https://127.0.0.1:%d/" % port
    # Every option but the URL holds only until the next "next".
    entry = ('url = "%s"\ncacert = "%s"\noutput = "/dev/null"\ndata-binary = "@%%s"\nheader = "Content-Type: %%s"\n'
             % (url, ca))
    entries = [entry % (check, "application/x-www-form-urlencoded"), entry % (upload, "application/octet-stream")]
    with open(config, "w") as out:
        out.write("next\n".join(entries * pairs))
    return child_cpu(["curl", "-s", "-S", "-K", config])


def measure(request_bench, certs, pairs, body_bytes):
    ensure_certs(certs)
    sink = subprocess.Popen([sys.executable, os.path.join(HERE, "https_sink.py"),
                             os.path.join(certs, "server.pem"), os.path.join(certs, "server.key")],
                            stdout=subprocess.PIPE)
    try:
        port = int(sink.stdout.readline())
        ca = os.path.join(certs, "ca.pem")
        requests = 2 * pairs
        engine = child_cpu([request_bench, str(port), ca, str(pairs), str(body_bytes)])
        with tempfile.TemporaryDirectory() as folder:
            curl = curl_cpu(port, ca, pairs, body_bytes, folder)
        return {"engine": engine and 1e6 * engine / requests, "curl": curl and 1e6 * curl / requests}
    finally:
        sink.kill()
        sink.wait()


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: https_floor.py REQUEST_BENCH CERTS PAIRS BODY_BYTES")
    start = time.time()
    print(measure(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])), "in %.1f s" % (time.time() - start))
