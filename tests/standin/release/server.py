#!/usr/bin/env python3
"""Loopback HTTPS release server for the stand-in sallowfen tool.

Serves the files of one directory under /releases/download/v<version>/ with a certificate for the
release host signed by a throwaway CA, so the digest-checked install runs offline. Clients reach
it with curl's connect-to and cacert options (a .curlrc in the test's HOME).

The first line on standard output is the port; --port-file also receives it, written atomically.
Faults come from the command line and from a JSON switch file read on every request, so a test
can change them while the server runs:

    {"missing": ["install.sh"], "tamper": ["sallowfen-linux-x86_64"], "redirect": true}

"missing" files answer 404; "tamper"ed files are served with a trailer appended, so they still
work but no longer match their digest; "redirect" sends release downloads through a 302 to
another path, as real release hosts do.

With --proxy-port-file the same files are also served over plain HTTP on a second loopback port
that acts as a forward proxy for http://<release host>/: a client whose http_proxy points there
reaches the release host without a certificate to trust (the program's own downloads, which trust
only the public roots, reach fixture releases this way). It also tunnels every CONNECT to the
HTTPS side, so https:// downloads through https_proxy reach the release host by its name too.
"""

import argparse
import json
import os
import secrets
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

DEFAULT_HOST = "releases.sallowfen.test"
TAMPER_TRAILER = b"\n# altered in transit by the release stand-in\n"

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Sallowfen stand-in test CA
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:{host}
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def _make_pki(work, host):
    with open(os.path.join(work, "openssl.cnf"), "w") as f:
        f.write(OPENSSL_CONFIG.format(host=host))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", "-config", "openssl.cnf", "-extensions", "ca_ext", *ec,
             "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650", cwd=work)
    _openssl("req", "-new", "-config", "openssl.cnf", *ec, "-subj", "/CN=" + host,
             "-keyout", "leaf.key", "-out", "leaf.csr", cwd=work)
    _openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", "0x" + secrets.token_hex(16), "-days", "825",
             "-extfile", "openssl.cnf", "-extensions", "leaf_ext", "-out", "leaf.pem", cwd=work)
    with open(os.path.join(work, "host"), "w") as f:
        f.write(host)


def _pki_usable(directory, host):
    try:
        with open(os.path.join(directory, "host")) as f:
            if f.read() != host:
                return False
        # A set made long ago may have expired; a day of margin covers any test run.
        subprocess.run(["openssl", "x509", "-noout", "-checkend", "86400",
                        "-in", os.path.join(directory, "leaf.pem")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except (OSError, subprocess.CalledProcessError):
        return False


def ensure_pki(directory, host):
    """Makes directory hold ca.pem, leaf.pem and leaf.key for host, reusing a usable set.

    Making keys is the slow part of starting a server, so a set is kept per build directory.
    Servers started at the same time each build a set privately and the first rename wins, so
    nobody ever reads a half-written set.
    """
    directory = os.path.abspath(directory)
    if _pki_usable(directory, host):
        return directory
    parent = os.path.dirname(directory)
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".pki-", dir=parent)
    try:
        _make_pki(work, host)
        try:
            os.rename(work, directory)
            return directory
        except OSError:
            pass
        if _pki_usable(directory, host):
            return directory
        # A stale set is in the way: move it aside in one step, then put the new one in place.
        stale = tempfile.mkdtemp(prefix=".pki-stale-", dir=parent)
        os.rename(directory, os.path.join(stale, "old"))
        shutil.rmtree(stale, ignore_errors=True)
        os.rename(work, directory)
        return directory
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Faults:
    def __init__(self, missing=(), tamper=(), redirect=False):
        self.missing = set(missing)
        self.tamper = set(tamper)
        self.redirect = redirect


class ReleaseServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root, version, host, base_faults, switch_file, log_file):
        super().__init__(("127.0.0.1", 0), ReleaseHandler)
        self.root = os.path.abspath(root)
        self.host = host
        self.release_prefix = f"/releases/download/v{version}/"
        self.redirect_prefix = f"/_objects/v{version}/"
        self.base_faults = base_faults
        self.switch_file = switch_file
        self.log_file = log_file
        self.log_lock = threading.Lock()

    def faults(self):
        faults = Faults(self.base_faults.missing, self.base_faults.tamper,
                        self.base_faults.redirect)
        if self.switch_file:
            try:
                with open(self.switch_file) as f:
                    switches = json.load(f)
            except FileNotFoundError:
                switches = {}
            faults.missing |= set(switches.get("missing", []))
            faults.tamper |= set(switches.get("tamper", []))
            faults.redirect = faults.redirect or bool(switches.get("redirect", False))
        return faults

    def log_request_line(self, method, path, status):
        if not self.log_file:
            return
        with self.log_lock, open(self.log_file, "a") as f:
            f.write(f"{method} {path} {status}\n")

    def handle_error(self, request, client_address):
        # Clients that reject the certificate hang up during the handshake; one line is enough.
        print(f"release server: {sys.exc_info()[1]!r}", file=sys.stderr, flush=True)


class ReleaseHandler(BaseHTTPRequestHandler):
    server_version = "sallowfen-release-standin"
    timeout = 30

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self._answer(with_body=True)

    def do_CONNECT(self):
        """On the proxy side: joins the client to the HTTPS side, whatever target it names."""
        https_port = getattr(self.server, "https_port", None)
        if https_port is None:
            self.send_error(405)
            return
        upstream = socket.create_connection(("127.0.0.1", https_port))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        client = self.connection
        client.settimeout(None)

        def pump(source, sink):
            try:
                while data := source.recv(65536):
                    sink.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    sink.shutdown(socket.SHUT_WR)
                except OSError:
                    pass

        back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
        back.start()
        pump(client, upstream)
        back.join()
        upstream.close()

    def do_HEAD(self):
        self._answer(with_body=False)

    def _answer(self, with_body):
        server = self.server
        target = urlsplit(self.path)
        path = unquote(target.path)
        faults = server.faults()
        status, body, headers = 404, b"not found\n", {}
        # A proxy request names its host; only the release host is served.
        prefixes = () if target.hostname not in (None, server.host) else (server.release_prefix,
                                                                          server.redirect_prefix)
        for prefix in prefixes:
            if not path.startswith(prefix):
                continue
            name = path[len(prefix):]
            file = os.path.join(server.root, name)
            if (not name or "/" in name or name.startswith(".") or name in faults.missing
                    or not os.path.isfile(file)):
                break
            if prefix == server.release_prefix and faults.redirect:
                status, body = 302, b""
                headers["Location"] = server.redirect_prefix + name
                break
            with open(file, "rb") as f:
                body = f.read()
            if name in faults.tamper:
                body += TAMPER_TRAILER
            status = 200
            headers["Content-Type"] = "application/octet-stream"
            break
        server.log_request_line(self.command, path, status)
        self.send_response(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if with_body:
            self.wfile.write(body)


def _write_atomically(path, text):
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True, help="directory whose files are served")
    parser.add_argument("--version", required=True, help="release version, without the v")
    parser.add_argument("--pki", required=True,
                        help="directory for the test CA and the server certificate (made if needed)")
    parser.add_argument("--host", default=DEFAULT_HOST, help="host name on the certificate")
    parser.add_argument("--port-file", help="file that receives the port")
    parser.add_argument("--proxy-port-file",
                        help="also serve plain HTTP as a forward proxy for the release host (and tunnel "
                             "CONNECT to the HTTPS side); "
                             "this file receives its port (written before --port-file)")
    parser.add_argument("--switches", help="JSON fault switches, read on every request")
    parser.add_argument("--log", help="file that receives one line per request")
    parser.add_argument("--missing", action="append", default=[], metavar="NAME",
                        help="answer 404 for this file")
    parser.add_argument("--tamper", action="append", default=[], metavar="NAME",
                        help="serve this file with altered bytes")
    parser.add_argument("--redirect", action="store_true",
                        help="send release downloads through a redirect")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="stop when standard input reaches its end (the parent went away)")
    args = parser.parse_args(argv)

    pki = ensure_pki(args.pki, args.host)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(pki, "leaf.pem"), os.path.join(pki, "leaf.key"))

    def make_server():
        return ReleaseServer(args.root, args.version, args.host,
                             Faults(args.missing, args.tamper, args.redirect),
                             args.switches, args.log)

    server = make_server()
    # The handshake runs on the connection's own thread, so a stalled client cannot block accept.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    port = server.server_address[1]

    proxy = None
    if args.proxy_port_file:
        proxy = make_server()
        proxy.log_lock = server.log_lock
        proxy.https_port = port
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        _write_atomically(args.proxy_port_file, f"{proxy.server_address[1]}\n")

    if args.watch_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            server.shutdown()
            if proxy:
                proxy.shutdown()
        threading.Thread(target=watch, daemon=True).start()

    if args.port_file:
        _write_atomically(args.port_file, f"{port}\n")
    print(port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
        if proxy:
            proxy.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
