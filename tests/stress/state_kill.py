"""Kills the engine with SIGKILL at random moments of its state save, many
times over, and checks every time that the queue state files and the history
file on disk are whole: the old ones or the new ones, never empty or cut.

    python3 tests/stress/state_kill.py BINARY [RUNS]

The engine gets a tree of 20,000 files to queue and no server to send them
to, so its queue stays full; each run starts it on the state the previous
run left, waits for the crawl, asks it to stop (which saves the state) and
kills it a random moment later, often in the middle of the save.
"""

import os
import random
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))

from backup_demo import engine_environment  # noqa: E402

NAMES = ("backupState_20.2.dat", "backupState2_20.2.dat")
HISTORY = "backupResultsLogNative.dat"


class Damaged(Exception):
    pass


def check_state(data):
    """Reads the state file form all through: (folders, files), or raises."""
    position = 0

    def take(count):
        nonlocal position
        if position + count > len(data):
            raise Damaged("cut at byte %d of %d" % (position, len(data)))
        chunk = data[position:position + count]
        position += count
        return chunk

    def string():
        (count,) = struct.unpack("<i", take(4))
        if count > 0:
            take(2 * count)

    def header():
        tag = take(1)[0]
        take(4)
        string()
        return tag

    folders = files = 0
    if header() != 100:
        raise Damaged("the root is no folder")
    take(1)
    pending = [struct.unpack("<i", take(4))[0]]
    while pending:
        if pending[-1] == 0:
            pending.pop()
            continue
        pending[-1] -= 1
        tag = header()
        if tag == 100:
            folders += 1
            take(1)
            pending.append(struct.unpack("<i", take(4))[0])
        elif tag == 99:
            files += 1
            if take(1)[0] != 101:
                raise Damaged("a record without its tag")
            take(4)
            string()
            string()
            take(8 * 4 + 4 + 3)
        else:
            raise Damaged("tag %d at byte %d" % (tag, position - 1))
    if position != len(data):
        raise Damaged("%d bytes after the tree" % (len(data) - position))
    return folders, files


def check_history(data):
    """Reads the history file's archive all through: its number of cycles,
    or raises."""
    try:
        text = data.decode("utf-16-le")
    except UnicodeDecodeError as error:
        raise Damaged("not UTF-16: %s" % error)
    if not text.endswith("</BackupLogSerialize>\n"):
        raise Damaged("cut: ends with %r" % text[-40:])
    try:
        root = ElementTree.fromstring(text.encode("utf-8") + b"</boost_serialization>\n")
    except ElementTree.ParseError as error:
        raise Damaged("not XML: %s" % error)
    cycles = root.find("BackupLogSerialize")
    if cycles is None or int(cycles.findtext("count", "-1")) != len(cycles.findall("item")) or not cycles.findall("item"):
        raise Damaged("the list of cycles does not match its count")
    return len(cycles.findall("item"))


def make_tree(root, files=20000):
    for index in range(files):
        folder = os.path.join(root, "d%02d" % (index % 97), "e%03d" % (index % 911))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.txt" % index), "wb") as f:
            f.write(b"x" * (index % 300))


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(int(os.environ.get("SEED", "1")))
    with tempfile.TemporaryDirectory(prefix="keptora-state-kill-") as work:
        tree, data = os.path.join(work, "tree"), os.path.join(work, "data")
        make_tree(tree)
        os.makedirs(data)
        environment = engine_environment(work)
        seen = {"old or new": 0, "none yet": 0}
        cut_saves = 0  # runs killed with a new state file still being written
        for run in range(runs):
            engine = subprocess.Popen([binary, "--custom", "--veryFast", "--noStatus", "--dataFolder", data,
                                       "--backupFolder", tree], env=environment, stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Long enough to crawl the tree on a first run; later runs load it.
            time.sleep(1.5 if run == 0 else 0.3 + rng.random() * 0.5)
            engine.send_signal(signal.SIGTERM)
            time.sleep(rng.random() * 0.4)
            engine.kill()
            engine.wait()
            engine.stdin.close()
            # A save in progress writes a "keptora-save-" file beside the
            # state files; one left behind shows the kill came in the middle
            # of it.
            partial = [name for name in os.listdir(data) if name.startswith("keptora-save-")]
            if partial:
                cut_saves += 1
                for name in partial:
                    os.unlink(os.path.join(data, name))
            for name in NAMES:
                path = os.path.join(data, name)
                if not os.path.exists(path):
                    seen["none yet"] += 1
                    continue
                with open(path, "rb") as f:
                    content = f.read()
                try:
                    folders, files = check_state(content)
                except Damaged as error:
                    print("run %d: %s is damaged: %s" % (run, name, error))
                    return 1
                if name == NAMES[0] and run > 0 and files == 0 and folders == 0:
                    print("run %d: %s is empty" % (run, name))
                    return 1
                seen["old or new"] += 1
            history = os.path.join(data, HISTORY)
            if os.path.exists(history):
                with open(history, "rb") as f:
                    content = f.read()
                try:
                    check_history(content)
                except Damaged as error:
                    print("run %d: %s is damaged: %s" % (run, HISTORY, error))
                    return 1
                seen["old or new"] += 1
            else:
                seen["none yet"] += 1
        print("%d runs killed during their stop, %d of them in the middle of a save: every state and history file whole "
              "(%d checks; %d before the first save)" % (runs, cut_saves, seen["old or new"], seen["none yet"]))
        return 0


if __name__ == "__main__":
    sys.exit(main())
