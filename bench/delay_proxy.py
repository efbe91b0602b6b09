"""A TCP relay on loopback that holds every piece of data for a fixed time in
each direction, so that a client and a server on this machine meet a real
round trip: with a one-way delay of 10 ms, a request and its answer take at
least 20 ms more than on loopback. Order is kept per direction; a side that
closes is closed on the other once its data has gone through. Nothing is
parsed: TLS passes through as it is.

    proxy = DelayProxy(target_port, one_way_seconds).start()   # proxy.port
    ...
    proxy.stop()

Runs its event loop on a thread of its own. As a program:

    delay_proxy.py TARGET_PORT ONE_WAY_MS    (prints its port, runs until killed)
"""

import asyncio
import collections
import socket
import sys
import threading
import time

CHUNK = 256 * 1024


async def _relay(reader, writer, delay):
    """Reads from `reader` and writes each piece to `writer` `delay` seconds
    after it arrived."""
    pending = collections.deque()
    arrived = asyncio.Event()
    ended = False

    async def read():
        nonlocal ended
        try:
            while True:
                data = await reader.read(CHUNK)
                if not data:
                    break
                pending.append((time.monotonic() + delay, data))
                arrived.set()
        except (ConnectionError, OSError):
            pass
        ended = True
        arrived.set()

    reading = asyncio.ensure_future(read())
    try:
        while True:
            if not pending:
                if ended:
                    break
                arrived.clear()
                await arrived.wait()
                continue
            due, data = pending[0]
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            pending.popleft()
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        pass
    finally:
        reading.cancel()


def _no_delay(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


class DelayProxy:
    def __init__(self, target_port, one_way_seconds, target_host="127.0.0.1"):
        self.target = (target_host, target_port)
        self.delay = one_way_seconds
        self.port = None
        self.connections = 0
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._server = None

    async def _serve(self, client_reader, client_writer):
        self.connections += 1
        try:
            server_reader, server_writer = await asyncio.open_connection(*self.target)
        except OSError:
            client_writer.close()
            return
        for writer in (client_writer, server_writer):
            _no_delay(writer)
        try:
            await asyncio.gather(_relay(client_reader, server_writer, self.delay),
                                 _relay(server_reader, client_writer, self.delay))
        except asyncio.CancelledError:
            pass  # the proxy stops
        for writer in (client_writer, server_writer):
            writer.close()

    def start(self):
        self._thread.start()
        started = asyncio.run_coroutine_threadsafe(asyncio.start_server(self._serve, "127.0.0.1", 0), self._loop)
        self._server = started.result(timeout=10)
        self.port = self._server.sockets[0].getsockname()[1]
        return self

    def stop(self):
        async def close():
            self._server.close()
            for task in asyncio.all_tasks():
                if task is not asyncio.current_task():
                    task.cancel()

        asyncio.run_coroutine_threadsafe(close(), self._loop).result(timeout=10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: delay_proxy.py TARGET_PORT ONE_WAY_MS")
    proxy = DelayProxy(int(sys.argv[1]), float(sys.argv[2]) / 1000).start()
    print(proxy.port, flush=True)
    threading.Event().wait()
