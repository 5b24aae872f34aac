#!/usr/bin/env python3
"""A small HTTP server for the tests: serves a directory, plus special answers.

Usage: httpserver.py [--port N] [--bind ADDR] [--dir DIR]
The port it listens on (N, or a free one for 0) is printed on the first line of stdout.

Special paths (query parameters in brackets, sizes in bytes, delays in ms). Their bodies
are the pattern bytes 0, 1, ..., 255, 0, 1, ... cut to the size:
  /special/404                         404 Not Found with a short text body
  /special/redirect[?to=PATH]          302 Found to PATH (default /special/pattern?size=100)
  /special/status?code=N               that status code with a short text body
  /special/pattern?size=N              N pattern bytes
  /special/trickle?size=N&chunk=C&delay=D
                                       N pattern bytes, C at a time, D ms apart
  /special/drop?size=N&sent=M          announces N bytes, sends M of them, closes
  /special/stall?size=N&sent=M         announces N bytes, sends M of them, then sends
                                       nothing more until the client goes away
  /special/hang                        reads the request and never answers
  /special/endless[?chunk=C]           pattern bytes without a length, C at a time, until
                                       the client goes away
  /special/gzip[?size=N&level=L]      N pattern bytes sent gzip-encoded at zlib level L
                                       (default 9), with the encoded length; without a size
                                       an endless encoded stream until the client goes away
  /special/deep[?depth=N]              a task file whose page holds elements nested N deep
                                       (default 50000)
A special path may go on with "/anything": /special/endless/sm_task.xml is /special/endless.

A served file NAME that is missing while NAME.special exists is answered as the special
path that NAME.special holds (for instance "endless" or "gzip?level=9"), so that one file
of a served tree can misbehave where the program expects it.
"""

import argparse
import http.server
import os
import socketserver
import sys
import time
import urllib.parse
import zlib


def pattern(size, offset=0):
    block = bytes(range(256))
    start = offset % 256
    data = (block[start:] + block * (size // 256 + 2))[:size]
    return data


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    verbose = False

    def log_message(self, fmt, *args):
        if self.verbose:
            sys.stderr.write("%s - %s\n" % (self.address_string(), fmt % args))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if not url.path.startswith("/special/"):
            local = self.translate_path(url.path)
            stand_in = local + ".special"
            if os.path.exists(local) or not os.path.isfile(stand_in):
                return super().do_GET()
            with open(stand_in, encoding="utf-8") as f:
                url = urllib.parse.urlsplit("/special/" + f.read().strip())
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        name = url.path[len("/special/"):].split("/")[0]
        handler = getattr(self, "special_" + name, None)
        if handler is None:
            return self.send_text(404, "Not Found", "no such special path\n")
        handler(query)

    def send_text(self, code, reason, text, extra=()):
        body = text.encode()
        self.send_response(code, reason)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def send_head_of(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()

    def wait_for_client_to_leave(self):
        self.close_connection = True
        try:
            self.connection.settimeout(None)
            while self.connection.recv(65536):
                pass
        except OSError:
            pass

    def special_404(self, query):
        self.send_text(404, "Not Found", "not found\n")

    def special_status(self, query):
        code = int(query.get("code", "500"))
        self.send_text(code, None, "status %d\n" % code)

    def special_redirect(self, query):
        target = query.get("to", "/special/pattern?size=100")
        self.send_text(302, "Found", "moved\n", [("Location", target)])

    def special_pattern(self, query):
        size = int(query.get("size", "0"))
        self.send_head_of(size)
        self.wfile.write(pattern(size))

    def special_trickle(self, query):
        size = int(query.get("size", "1000"))
        chunk = max(1, int(query.get("chunk", "100")))
        delay = int(query.get("delay", "50")) / 1000.0
        self.send_head_of(size)
        sent = 0
        while sent < size:
            n = min(chunk, size - sent)
            self.wfile.write(pattern(n, sent))
            self.wfile.flush()
            sent += n
            if sent < size:
                time.sleep(delay)

    def special_drop(self, query):
        size = int(query.get("size", "1000"))
        sent = min(size, int(query.get("sent", str(size // 2))))
        self.send_head_of(size)
        self.wfile.write(pattern(sent))
        self.wfile.flush()
        self.close_connection = True

    def special_stall(self, query):
        size = int(query.get("size", "1000"))
        sent = min(size, int(query.get("sent", str(size // 2))))
        self.send_head_of(size)
        self.wfile.write(pattern(sent))
        self.wfile.flush()
        self.wait_for_client_to_leave()

    def special_endless(self, query):
        chunk = pattern(max(1, int(query.get("chunk", "65536"))))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass

    def special_gzip(self, query):
        level = int(query.get("level", "9"))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Encoding", "gzip")
        if "size" in query:
            encoder = zlib.compressobj(level, zlib.DEFLATED, 31)
            body = encoder.compress(pattern(int(query["size"]))) + encoder.flush()
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        # A small answer on the wire that decodes to more than any disk holds.
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        encoder = zlib.compressobj(level, zlib.DEFLATED, 31)
        block = pattern(1 << 20)
        try:
            while True:
                self.wfile.write(encoder.compress(block) + encoder.flush(zlib.Z_SYNC_FLUSH))
        except OSError:
            pass

    def special_deep(self, query):
        depth = int(query.get("depth", "50000"))
        body = (b'<?xml version="1.0"?><setup><page template="title">' + b"<a>" * depth
                + b"</a>" * depth + b"</page></setup>")
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def special_hang(self, query):
        self.wait_for_client_to_leave()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that go away in mid-answer are what several tests do on purpose.
        if Handler.verbose:
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="HTTP server for the tests")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--dir", default=os.getcwd())
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    Handler.verbose = args.verbose
    directory = os.path.abspath(args.dir)

    def make_handler(*a, **kw):
        return Handler(*a, directory=directory, **kw)

    server = Server((args.bind, args.port), make_handler)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
