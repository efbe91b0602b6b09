"""A stand-in for the user-interface process, written from the message
layouts alone: it serves the log socket and talks on the command socket."""

import os
import queue
import socket
import struct
import threading
import time

COMMAND_SOCKET = "KeptoraBackupServicePipe20"
LOG_SOCKET = "KeptoraBackupServicePipe20Log"
PATH_UNITS = 1040
SECOND_FIELD = 2092


def text_field(text, units):
    """A fixed array of UTF-16LE units, cut so that its terminator fits."""
    raw = text.encode("utf-16-le", "surrogatepass")[:(units - 1) * 2]
    return raw + b"\0" * (units * 2 - len(raw))


def read_text(data, offset, units):
    raw = data[offset:offset + units * 2]
    for index in range(0, len(raw) - 1, 2):
        if raw[index:index + 2] == b"\0\0":
            raw = raw[:index]
            break
    return raw.decode("utf-16-le", "surrogatepass")


def message(kind, payload=b"", request=-1, length=None):
    body = payload
    if length is not None:
        body = payload + b"\0" * (length - 12 - len(payload))
    return struct.pack("<IIi", 12 + len(body), kind, request) + body


def restart_backup(refresh):
    return message(103, bytes([1 if refresh else 0]), length=16)


def header_only(kind):
    return message(kind)


def status_request(code=1):
    return message(119, struct.pack("<i", code))


def set_log_mode(mode):
    return message(114, struct.pack("<i", mode))


def path_request(kind, path, request=-1):
    return message(kind, text_field(path, PATH_UNITS), request)


def apply_configuration(path, restart):
    return message(115, text_field(path, PATH_UNITS) + bytes([1 if restart else 0]), length=SECOND_FIELD + 4)


def shell_verb(path, verb):
    return message(107, text_field(path, PATH_UNITS) + text_field(verb, PATH_UNITS))


def details_request(request):
    return message(128, b"", request)


def cycle_request(index, request):
    return message(124, struct.pack("<i", index), request)


class Received:
    """One message the engine sent, with readers for its layouts."""

    def __init__(self, data):
        self.data = data
        self.length, self.type, self.request = struct.unpack_from("<IIi", data)

    def text(self, offset=12, units=1000):
        return read_text(self.data, offset, units)

    def status(self):
        d = self.data
        return {
            "with_backup_time": struct.unpack_from("<q", d, 16)[0],
            "known": struct.unpack_from("<q", d, 24)[0],
            "failed": struct.unpack_from("<q", d, 32)[0],
            "crawling": d[40],
            "group_with_backup_time": struct.unpack_from("<3q", d, 48),
            "group_files": struct.unpack_from("<3q", d, 72),
            "engine_state": struct.unpack_from("<i", d, 96)[0],
            "seconds_to_finish": struct.unpack_from("<q", d, 104)[0],
            "cycles": struct.unpack_from("<i", d, 112)[0],
        }

    def file_info(self):
        d = self.data
        return {
            "found": d[2152],
            "path": read_text(d, 16, PATH_UNITS),
            "last_result": struct.unpack_from("<i", d, 2096)[0],
            "last_backup_time": struct.unpack_from("<q", d, 2100)[0],
            "size": struct.unpack_from("<q", d, 2120)[0],
            "priority": struct.unpack_from("<d", d, 2128)[0],
        }

    def details(self):
        d = self.data
        return {
            "watched": struct.unpack_from("<q", d, 12)[0],
            "unwatched": struct.unpack_from("<q", d, 20)[0],
            "pid": struct.unpack_from("<i", d, 28)[0],
            "service": d[32],
            "active": d[33],
            "data_folder": read_text(d, 36, PATH_UNITS),
        }

    def file_notification(self):
        return (self.text(12, 1000), self.text(2012, 200), struct.unpack_from("<i", self.data, 2412)[0],
                self.data[2416])

    def progress(self):
        return self.text(12, 1000), struct.unpack_from("<f", self.data, 2012)[0]

    def cycle_archive(self):
        """The cycle's archive text, or None when the engine has no such cycle."""
        if self.data[12] == 0:
            return None
        return self.data[13:self.length - 3].decode("utf-16-le", "surrogatepass")


def read_exact(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return data


def read_message(connection):
    head = read_exact(connection, 4)
    if head is None:
        return None
    length = struct.unpack("<I", head)[0]
    rest = read_exact(connection, length - 4)
    return None if rest is None else head + rest


class UserInterface:
    """Serves the log socket in `folder` and keeps every message the engine
    sends (batches taken apart), in order."""

    def __init__(self, folder):
        self.folder = folder
        self.messages = []
        self.batches = 0
        self.arrived = threading.Condition()
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        path = os.path.join(folder, LOG_SOCKET)
        if os.path.exists(path):
            os.unlink(path)
        self.listener.bind(path)
        self.listener.listen(4)
        self.listener.settimeout(0.2)
        self.closed = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()
        self.command = None

    def _serve(self):
        while not self.closed:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                continue
            with connection:
                while True:
                    data = read_message(connection)
                    if data is None:
                        break
                    self._keep(Received(data))

    def _keep(self, received):
        with self.arrived:
            if received.type == 99:
                self.batches += 1
                count = struct.unpack_from("<I", received.data, 12)[0]
                offset = 16
                for _ in range(count):
                    length = struct.unpack_from("<I", received.data, offset)[0]
                    self.messages.append(Received(received.data[offset:offset + length]))
                    offset += length
            else:
                self.messages.append(received)
            self.arrived.notify_all()

    def connect(self, timeout=30):
        """Connects to the engine's command socket, waiting for it to serve."""
        deadline = time.monotonic() + timeout
        while True:
            connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                connection.connect(os.path.join(self.folder, COMMAND_SOCKET))
                self.command = connection
                return self
            except OSError:
                connection.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def send(self, data):
        self.command.sendall(data)

    def wait_for(self, predicate, timeout=30, start=0):
        """The first message from index `start` on that satisfies `predicate`;
        None after `timeout` seconds."""
        deadline = time.monotonic() + timeout
        with self.arrived:
            while True:
                for received in self.messages[start:]:
                    if predicate(received):
                        return received
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.arrived.wait(left)

    def ask(self, data, reply_type, timeout=30):
        """Sends a request and waits for the first reply of `reply_type` that
        came after it."""
        with self.arrived:
            start = len(self.messages)
        self.send(data)
        return self.wait_for(lambda m: m.type == reply_type, timeout, start)

    def close(self):
        self.closed = True
        if self.command is not None:
            self.command.close()
        self.listener.close()
        self.thread.join(timeout=5)
