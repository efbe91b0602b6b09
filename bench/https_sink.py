"""An HTTPS sink for upload benchmarks: reads every request body, keeps
nothing, answers "resp=1". Prints its port; serves until killed.

    https_sink.py CERT KEY
"""

import http.server
import ssl
import sys


class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        remaining = int(self.headers.get("Content-Length", "0"))
        # Whatever the header parser already buffered comes first, then the
        # socket is read straight into one reused buffer.
        buffered = self.rfile.peek(0)[:remaining] if remaining else b""
        if buffered:
            self.rfile.read(len(buffered))
            remaining -= len(buffered)
        buffer = bytearray(1 << 20)
        view = memoryview(buffer)
        while remaining > 0:
            got = self.connection.recv_into(view, min(remaining, len(buffer)))
            if not got:
                break
            remaining -= got
        # One write: an answer split into header and body writes would wait
        # for the client's delayed acknowledgement on every request.
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nresp=1\n")

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sink)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
