#!/usr/bin/env python3
"""A small HTTP server for the HTTP client tests, on 127.0.0.1 only.

Run as a program it prints "PORT <n>" and serves until it is killed or --lifetime seconds
(default 120) have passed. Imported, start() serves from a thread of the caller.

Routes (any method):
  /echo            200, JSON {method, path, headers, body_hex, body_len}
  /json            200, {"hello": "world", "n": 42}
  /status/<code>   that status with the body "status <code>"
  /bytes/<n>       200 with n bytes (0, 1, 2, ... mod 256); at most 512 MiB
  /hang            sends nothing until the connection is closed (at most 60 s)
  /endless         200 with a body that never ends (no length; until the client goes, at most 200 s)
  /trickle         200 announcing 1000 bytes, then one byte a second (at most 60 s)
  /drip/<n>        200 announcing n bytes ("d"), then one byte every half second
  /redirect/<n>    302 to /redirect/<n-1>; /redirect/0 answers like /bytes/3
  /to-file         302 to file:///etc/passwd
  /count           200, the number of requests served before this one
  /seen/<path>     200, how many requests for /<path> (query left out) came before this one
  /multipart       parses a multipart/form-data body with the email package; JSON list of
                   {name, filename, content_type, hex}
  /files/<name>    a file from --root (or the root given to start()), 404 when missing
"""
import argparse
import email.parser
import email.policy
import json
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BYTES = 512 * 1024 * 1024


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = None
    lock = threading.Lock()
    served = 0
    paths = {}

    def log_message(self, *args):
        pass

    def _body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def _send(self, code, data, ctype="application/octet-stream", extra=None):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def _stream_bytes(self, n):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(n))
        self.end_headers()
        block = bytes(range(256)) * 4096  # 1 MiB, period 256
        sent = 0
        while sent < n:
            k = min(len(block), n - sent)
            self.wfile.write(block[:k])
            sent += k

    def _drip(self, announced, count, byte, gap):
        """200 announcing `announced` bytes, then `count` of them, one every `gap` seconds."""
        self.send_response(200)
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        try:
            for _ in range(count):
                self.wfile.write(byte)
                self.wfile.flush()
                time.sleep(gap)
        except OSError:
            pass
        self.close_connection = True

    def _handle(self):
        with Handler.lock:
            before = Handler.served
            Handler.served += 1
        path = self.path.split("?", 1)[0]
        with Handler.lock:
            seen = Handler.paths.get(path[len("/seen"):], 0)
            Handler.paths[path] = Handler.paths.get(path, 0) + 1
        body = self._body()
        parts = [p for p in path.split("/") if p]
        head = parts[0] if parts else ""
        if head == "echo":
            info = {"method": self.command, "path": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body_hex": body.hex(), "body_len": len(body)}
            self._send(200, json.dumps(info).encode(), "application/json")
        elif head == "json":
            self._send(200, b'{"hello": "world", "n": 42}', "application/json")
        elif head == "status" and len(parts) == 2:
            code = int(parts[1])
            self._send(code, ("status %d" % code).encode(), "text/plain")
        elif head == "bytes" and len(parts) == 2:
            self._stream_bytes(min(int(parts[1]), MAX_BYTES))
        elif head == "hang":
            end = time.time() + 60
            while time.time() < end:
                try:
                    # A closed peer shows as readable with no data.
                    r, _, _ = select.select([self.connection], [], [], 0.05)
                    if r and not self.connection.recv(1, socket.MSG_PEEK):
                        break
                except OSError:
                    break
            self.close_connection = True
        elif head == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            chunk, end = b"x" * 65536, time.time() + 200
            try:
                while time.time() < end:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif head == "trickle":
            self._drip(1000, 60, b"t", 1)
        elif head == "drip" and len(parts) == 2:
            n = min(int(parts[1]), 120)
            self._drip(n, n, b"d", 0.5)
        elif head == "redirect" and len(parts) == 2:
            n = int(parts[1])
            if n <= 0:
                self._send(200, b"\x00\x01\x02")
            else:
                self._send(302, b"", extra={"Location": "/redirect/%d" % (n - 1)})
        elif head == "to-file":
            self._send(302, b"", extra={"Location": "file:///etc/passwd"})
        elif head == "count":
            self._send(200, str(before).encode(), "text/plain")
        elif head == "seen":
            self._send(200, str(seen).encode(), "text/plain")
        elif head == "multipart":
            msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n" + body)
            out = []
            if msg.is_multipart():
                for part in msg.iter_parts():
                    out.append({"name": part.get_param("name", header="content-disposition"),
                                "filename": part.get_filename(),
                                "content_type": part.get_content_type(),
                                "hex": (part.get_payload(decode=True) or b"").hex()})
            self._send(200, json.dumps(out).encode(), "application/json")
        elif head == "files" and Handler.root:
            p = os.path.join(Handler.root, *parts[1:])
            if os.path.isfile(p):
                with open(p, "rb") as f:
                    self._send(200, f.read())
            else:
                self._send(404, b"not found", "text/plain")
        else:
            self._send(404, b"not found", "text/plain")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_get = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def start(root=None):
    """Serves from a daemon thread; returns the server (server.server_address[1] is the port)."""
    Handler.root = root
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lifetime", type=float, default=120.0)
    ap.add_argument("--root")
    args = ap.parse_args()
    server = start(args.root)
    print("PORT %d" % server.server_address[1], flush=True)
    time.sleep(args.lifetime)
    server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
