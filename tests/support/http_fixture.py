"""A loopback HTTP server with the behaviours the download and probe tests need.

Prints its port on the first line of standard output, then serves until killed.
Routes (query parameters in brackets):
  /bytes?n=N[&chunk=C][&length=0]   N bytes of the test pattern, written C bytes at a time;
                                    length=0 sends no Content-Length (the body ends at close)
  /drop?n=N&declared=M              declares M bytes, sends N, then drops the connection
  /status?code=C                    answers C with an empty body
  /redirect?to=URL                  302 to URL
  <prefix>/v1/project               the readiness call: prefix /ok -> 200, /s204 -> 204, /s401 -> 401,
                                    /moved -> 301 to /ok/v1/project, /slow -> answers after 7 s,
                                    /away-P -> 302 to http://localhost:P/seen/v1/project
  /seen/v1/project                  200; records whether an authorization header came
  /log                              JSON list of [path, authorization or null] seen so far
"""
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOG = []


def pattern(start, n):
    return bytes(((i * 31 + 7) & 0xFF) for i in range(start, start + n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_plain(self, code, headers=(), body=b""):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        url = urlsplit(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query).items()}
        LOG.append([url.path, self.headers.get("authorization")])
        path = url.path
        if path == "/bytes":
            n, chunk = int(q["n"]), int(q.get("chunk", 65536))
            self.send_response(200)
            if q.get("length", "1") == "1":
                self.send_header("Content-Length", str(n))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            block = pattern(0, 256) * ((chunk + 255) // 256 + 1)
            sent = 0
            while sent < n:
                k = min(chunk, n - sent)
                off = sent % 256
                self.wfile.write(block[off:off + k])
                self.wfile.flush()
                sent += k
        elif path == "/drop":
            n, declared = int(q["n"]), int(q["declared"])
            self.send_response(200)
            self.send_header("Content-Length", str(declared))
            self.end_headers()
            self.wfile.write(pattern(0, n))
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif path == "/status":
            self.send_plain(int(q["code"]))
        elif path == "/redirect":
            self.send_plain(302, [("Location", q["to"])])
        elif path == "/log":
            self.send_plain(200, [("Content-Type", "application/json")], json.dumps(LOG).encode())
        elif path.endswith("/v1/project"):
            prefix = path[: -len("/v1/project")]
            if prefix in ("/ok", "/seen"):
                self.send_plain(200, body=b"{}")
            elif prefix == "/s204":
                self.send_plain(204)
            elif prefix == "/s401":
                self.send_plain(401)
            elif prefix == "/moved":
                self.send_plain(301, [("Location", "/ok/v1/project")])
            elif prefix == "/slow":
                time.sleep(7)
                self.send_plain(200)
            elif prefix.startswith("/away-"):
                port = prefix[len("/away-"):]
                self.send_plain(302, [("Location", f"http://localhost:{port}/seen/v1/project")])
            else:
                self.send_plain(404)
        else:
            self.send_plain(404)


def exit_with_parent():
    # Standard input is a pipe the test process holds open: end of file means it has gone.
    sys.stdin.buffer.read()
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
