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
"METHOD https://HOST/PATH" before it is answered, and to the detailed log
(the request log's name plus ".jsonl") as one JSON object per line with the
method, URL, request headers and the number of the TLS connection it came on.

A file route can also misbehave, to try a downloader against it:

    "ranges": "bytes"       honours Range and says "Accept-Ranges: bytes";
                            "none" says "Accept-Ranges: none" and ignores
                            Range; without the key no such header is sent and
                            Range is ignored
    "ignoreRange": true     says "Accept-Ranges: bytes" but answers a ranged
                            GET with 200 and the whole body
    "cutAfter": N           closes the connection after N body bytes of a GET
    "stallAfter": N         sends the headers and N body bytes of a GET, then
                            nothing (held like "hang")
    "contentLength": V      announces V (a number) instead of the true length
                            and closes after the body; "missing" sends none
                            and closes after the body
    "failFirst": K          answers 500 to the first K requests of the path,
                            HEAD or GET (counted in the request log)
    "redirect": URL         answers 302 with Location URL
    "rate": B               sends a GET's body at about B bytes per second, as
                            a real network would, so that progress shows
    "delay": S              waits S seconds before it answers (any route)
    "closeAfter": HOW       closes the connection after every answer:
                            "announced" says "Connection: close" first,
                            "silent" does not (as a keep-alive time-out does)

Prints "ready" on standard output once it listens.
"""

import argparse
import http.server
import ipaddress
import itertools
import json
import os
import re
import select
import socket
import ssl
import sys
import threading
import time

CHUNK = 65536


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def answer(self, send_body):
        host = self.headers.get("Host", "").split(":")[0]
        url = "https://%s%s" % (host, self.path)
        self.server.record("%s %s" % (self.command, url),
                           {"method": self.command, "url": url,
                            "headers": {k.lower(): v for k, v in self.headers.items()},
                            "connection": self.connection_number})
        route = self.server.route(self.path)
        if route.get("hang"):
            self.hold()
            return
        if route.get("delay"):
            time.sleep(float(route["delay"]))
        if self.server.count(url) <= route.get("failFirst", 0):
            self.send_simple(500, b"Internal Server Error\n", send_body)
            return
        if "redirect" in route:
            self.send_response(302)
            self.send_header("Location", route["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "file" in route:
            self.send_file(route, send_body)
            return
        if "body" in route:
            body = route["body"].encode("utf-8")
            status = route.get("status", 200)
        else:
            body = b"Not Found\n"
            status = route.get("status", 404)
        self.send_simple(status, body, send_body, route.get("type", "application/json"))

    def send_simple(self, status, body, send_body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def send_file(self, route, send_body):
        path = route["file"]
        size = os.path.getsize(path)
        ranges = route.get("ranges")
        start, end, status = 0, size - 1, route.get("status", 200)
        wanted = self.headers.get("Range")
        if wanted and self.command == "GET" and ranges == "bytes" and not route.get("ignoreRange"):
            m = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted.strip())
            if not m or int(m.group(1)) >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start = int(m.group(1))
            end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
            status = 206
        length = end - start + 1
        self.send_response(status)
        self.send_header("Content-Type", "application/gzip")
        if route.get("ignoreRange"):
            self.send_header("Accept-Ranges", "bytes")
        elif ranges:
            self.send_header("Accept-Ranges", ranges)
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        announced = route.get("contentLength", length)
        if announced == "missing":
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(announced))
        close_after = route.get("closeAfter")
        if close_after == "announced":
            self.send_header("Connection", "close")
        self.end_headers()
        if not send_body:
            if close_after:
                self.close_connection = True
                self.cut()
            return
        cut = route.get("cutAfter")
        stall = route.get("stallAfter")
        limit = min(x for x in (length, cut, stall) if x is not None)
        rate = route.get("rate")
        began = time.monotonic()
        with open(path, "rb") as f:
            f.seek(start)
            sent = 0
            while sent < limit:
                data = f.read(min(CHUNK, limit - sent))
                if not data:
                    break
                self.wfile.write(data)
                sent += len(data)
                if rate:
                    ahead = sent / rate - (time.monotonic() - began)
                    if ahead > 0:
                        time.sleep(ahead)
        self.wfile.flush()
        if stall is not None and stall < length:
            self.hold()
        elif (cut is not None and cut < length) or announced != length or close_after:
            # Whatever the client still waits for never comes.
            self.close_connection = True
            self.cut()

    def cut(self):
        # End of stream after the last byte sent. A request the client has
        # already sent behind this one is read and dropped until the client
        # closes: closing with it unread would reset the connection, and
        # the client's kernel would discard what it has not read yet.
        self.connection.shutdown(socket.SHUT_WR)
        fd = self.connection.fileno()
        deadline = time.monotonic() + self.server.hang_limit
        while time.monotonic() < deadline:
            readable, _, _ = select.select([fd], [], [], deadline - time.monotonic())
            if not readable:
                break
            try:
                if not os.read(fd, 65536):
                    break
            except OSError:
                break

    def hold(self):
        # Readable means the client closed (or sent more); either way stop.
        self.close_connection = True
        select.select([self.connection], [], [], self.server.hang_limit)

    def setup(self):
        super().setup()
        self.connection_number = next(self.server.connections)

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
        self.connections = itertools.count(1)
        super().__init__(address, Handler)

    def route(self, path):
        try:
            with open(self.routes_file, encoding="utf-8") as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        return routes.get(path, {})

    def record(self, line, details):
        with self.log_lock:
            with open(self.log_file, "a", encoding="utf-8") as f:
                f.write(line + "\n")
            with open(self.log_file + ".jsonl", "a", encoding="utf-8") as f:
                f.write(json.dumps(details) + "\n")

    def count(self, url):
        """How often URL was asked for, by any method, since the log began."""
        tail = " %s\n" % url
        with self.log_lock:
            try:
                with open(self.log_file, encoding="utf-8") as f:
                    return sum(1 for l in f if l.endswith(tail))
            except FileNotFoundError:
                return 0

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
