#!/usr/bin/env python3
"""The Keptora reference backup server.

    python3 tools/refserver/refserver.py [--port N] [--data DIR] [--accounts FILE] ...

Prints "refserver listening on port N, CA certificate PATH" once it serves,
then "refserver admin token in PATH" (the token the admin interface asks
for), and runs until interrupted (Ctrl-C or SIGTERM). See README.md.
"""

import argparse
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from refsrv.protocol import Config  # noqa: E402
from refsrv.server import DEFAULT_PORT, RefServer, default_data_dir  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description="Keptora reference backup server")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT,
                        help="port for HTTP and HTTPS alike (default %(default)s; 0 picks a free one)")
    parser.add_argument("--bind", default="localhost",
                        help="address to listen on (default: 127.0.0.1 and ::1)")
    parser.add_argument("--data", default=default_data_dir(), help="data folder (default %(default)s)")
    parser.add_argument("--accounts", help="accounts file (default DATA/accounts.json, made with demo/demo)")
    parser.add_argument("--certs", help="certificate folder (default DATA/certs, made when missing)")
    parser.add_argument("--host", action="append", default=[],
                        help="an extra host name for the server certificate (repeatable)")
    parser.add_argument("--delay", type=int, default=10, help="the delay in every answer, ms (default %(default)s)")
    parser.add_argument("--segsize", type=int, default=1_048_576,
                        help="segment size for new uploads, at most 2000000 (default %(default)s)")
    parser.add_argument("--domain-substring", help="domain_substring sent in login-check answers")
    parser.add_argument("--ws-subdomain", default="ws", help="web-service host label (default %(default)s)")
    parser.add_argument("--apps-subdomain", default="apps", help="application host label (default %(default)s)")
    parser.add_argument("--strict", action="store_true",
                        help="refuse requests that depart from the engine's form in any detail")
    parser.add_argument("--admin-token-file", metavar="PATH",
                        help="where to write the admin token, replaced on every start (default DATA/admin-token)")
    parser.add_argument("--verbose", action="store_true", help="log every HTTP request to standard error")
    args = parser.parse_args(argv)
    # What the server keeps is for its owner alone, and so is anything made
    # by the tools it runs (openssl writing keys).
    os.umask(0o077)

    try:
        config = Config(delay=args.delay, segsize=args.segsize, domain_substring=args.domain_substring,
                        strict=args.strict, ws_subdomain=args.ws_subdomain, apps_subdomain=args.apps_subdomain)
    except ValueError as error:
        parser.error(str(error))
    try:
        server = RefServer(args.data, port=args.port, bind=args.bind, accounts_path=args.accounts,
                           certs_dir=args.certs, extra_hosts=args.host, config=config, verbose=args.verbose,
                           admin_token_path=args.admin_token_file)
        server.start()
    except (OSError, ValueError, RuntimeError) as error:
        print("refserver: %s" % error, file=sys.stderr)
        return 1
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("refserver listening on port %d, CA certificate %s" % (server.port, server.ca_path), flush=True)
    print("refserver admin token in %s" % server.admin_token_path, flush=True)
    try:
        while not stop.wait(1):
            pass
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
