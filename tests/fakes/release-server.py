#!/usr/bin/python3
"""A vendor release server for tests inside the device sandbox.

Serves HTTPS on a loopback address. Each certificate is chosen by the host
name the client asks for (SNI), so one server can stand for a trusted release
host and for one whose certificate the device does not trust.

What each path answers is read from a routes file on every request, so a test
changes the scenario by rewriting that file:

    {
        "/metav2/": {"file": "/path/to/document.json"},
        "/meta/": {"status": 404},
        "/other/": {"body": "not json", "status": 200},
        "/slow/": {"hang": true}
    }

A path missing from the file answers 404. "hang" accepts the request and never
answers; the connection is held until the client gives up (at most
--hang-limit seconds). Every request is appended to the request log as
"METHOD https://HOST/PATH" before it is answered.

Prints "ready" on standard output once it listens.
"""

import argparse
import http.server
import ipaddress
import json
import os
import select
import ssl
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def answer(self, send_body):
        host = self.headers.get("Host", "").split(":")[0]
        self.server.record("%s https://%s%s" % (self.command, host, self.path))
        route = self.server.route(self.path)
        if route.get("hang"):
            self.hold()
            return
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
            status = route.get("status", 200)
        elif "body" in route:
            body = route["body"].encode("utf-8")
            status = route.get("status", 200)
        else:
            body = b"Not Found\n"
            status = route.get("status", 404)
        self.send_response(status)
        self.send_header("Content-Type", route.get("type", "application/json"))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def hold(self):
        # Readable means the client closed (or sent more); either way stop.
        self.close_connection = True
        select.select([self.connection], [], [], self.server.hang_limit)

    def log_message(self, format, *args):
        sys.stderr.write("release-server: %s\n" % (format % args))


class ReleaseServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, contexts, routes, log, hang_limit):
        self.contexts = contexts
        self.routes_file = routes
        self.log_file = log
        self.hang_limit = hang_limit
        self.log_lock = threading.Lock()
        super().__init__(address, Handler)

    def route(self, path):
        try:
            with open(self.routes_file, encoding="utf-8") as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        return routes.get(path, {})

    def record(self, line):
        with self.log_lock, open(self.log_file, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that
        # stalls or rejects the certificate holds up nobody else.
        request.settimeout(30)
        try:
            tls = self.contexts["default"].wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            sys.stderr.write("release-server: handshake failed: %s\n" % e)
            return
        tls.settimeout(None)
        self.RequestHandlerClass(tls, client_address, self)


def make_contexts(identities):
    contexts = {}
    for identity in identities:
        host, files = identity.split("=", 1)
        cert, key = files.split(":", 1)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        contexts[host] = context
        contexts.setdefault("default", context)

    def choose(tls, server_name, initial):
        if server_name in contexts:
            tls.context = contexts[server_name]

    contexts["default"].sni_callback = choose
    return contexts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--identity", action="append", required=True,
                        help="HOST=CERT:KEY; the first one is the default")
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--hang-limit", type=float, default=120)
    parser.add_argument("--lifetime", type=float, default=900,
                        help="exit after this many seconds whatever happens")
    args = parser.parse_args()

    if not ipaddress.ip_address(args.address).is_loopback:
        parser.error("only loopback addresses are served")

    server = ReleaseServer((args.address, args.port), make_contexts(args.identity),
                           args.routes, args.log, args.hang_limit)
    watchdog = threading.Timer(args.lifetime, lambda: os._exit(3))
    watchdog.daemon = True
    watchdog.start()
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
