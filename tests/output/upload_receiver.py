#!/usr/bin/env python3
"""A stand-in upload server on 127.0.0.1 for the upload tests.

Prints its port on the first line, then stores each request as
OUT/N.head (request line and headers) and OUT/N.body. The path picks the
answer: /status/CODE answers CODE (a Location for 3xx), anything else 200.
It stops by itself after LIMIT seconds. With KAVIO_RECEIVER_DISCARD set the
bodies are read and counted but not stored (benchmarks).
"""
import http.server
import os
import sys
import threading

out_dir = sys.argv[1]
discard = bool(os.environ.get("KAVIO_RECEIVER_DISCARD"))
limit = float(sys.argv[2]) if len(sys.argv) > 2 else 120.0
counter = [0]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        with lock:
            counter[0] += 1
            n = counter[0]
        length = int(self.headers.get("Content-Length", "0"))
        body = b""
        got = 0
        try:
            while got < length:
                chunk = self.rfile.read(min(1 << 20, length - got))
                if not chunk:
                    break
                got += len(chunk)
                if not discard:
                    body += chunk
        except OSError:
            pass
        if discard:
            body = b"%d bytes" % got
        with open(os.path.join(out_dir, "%d.head" % n), "w", encoding="latin-1") as f:
            f.write(self.requestline + "\n")
            for k, v in self.headers.items():
                f.write("%s: %s\n" % (k, v))
        with open(os.path.join(out_dir, "%d.body" % n), "wb") as f:
            f.write(body)
        code = 200
        parts = self.path.strip("/").split("/")
        if len(parts) >= 2 and parts[0] == "status":
            code = int(parts[1])
        page = b"<html><body>answer %d</body></html>" % code
        self.send_response(code)
        if code in (301, 302, 303, 307):
            self.send_header("Location", "/done/%d" % n)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Timer(limit, server.shutdown).start()
server.serve_forever()
