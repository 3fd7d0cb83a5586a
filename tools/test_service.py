#!/usr/bin/env python3
"""Scriptable local HTTP/HTTPS service and HTTP proxy for the player's tests.

Everything listens on 127.0.0.1 only, on ports the system picks. The first
line on stdout is one JSON object naming them:

  {"http": P, "https": P, "https_wrong_host": P, "https_untrusted": P,
   "proxy": P, "proxy_auth": P, "dir": DIR, "ca": DIR/videocert.pem}

  https             certificate for 127.0.0.1 / localhost from the test CA
  https_wrong_host  certificate from the test CA for "wrong.example" only
  https_untrusted   certificate for 127.0.0.1 from a CA nobody trusts
  proxy             HTTP proxy: forwards plain requests, tunnels CONNECT
  proxy_auth        the same, demanding Basic credentials (--proxy-auth)

The test CA is made at start-up with the openssl tool in DIR (--dir);
DIR/videocert.pem holds it, so a test can point the player's resources folder
at DIR. Every request is appended as one JSON line to DIR/requests.jsonl,
every proxy request to DIR/proxy.jsonl (with the Proxy-Authorization it
carried). The service runs until stdin closes or it is killed.

Routes (query items in brackets):
  /bytes/N      N bytes, byte i = i % 251  [status, chunked=1, chunk=C,
                trickle_ms=T (C bytes every T ms), drop_after=K (close after
                K bytes of a longer Content-Length), stall_after=K (send K
                bytes, then wait stall_s seconds, default 10, and close)]
  /status/S     status S with the body "status S"
  /redirect/S   status S with Location = [to] (may be relative)
  /echo         200, JSON of the request: method, path, headers, body
  /stall        no answer for [s] seconds (default 10), then close
  /drop         close the connection without an answer

Control (on the http listener):
  POST /_control/override  JSON {"path": P, "status": S, "body": B,
                "headers": [[K, V], ...], "times": N}: the next N requests
                (any listener) whose path without query is P get this answer
                instead of their route (N absent: every request until reset)
  POST /_control/proxy     JSON {"method": M, "status": S, "body": B,
                "headers": [[K, V], ...], "times": N}: the next N requests
                to either proxy listener with method M ("CONNECT", or
                "plain" for any other) get this answer from the proxy
                itself, whatever credentials they carry, and the connection
                is closed (N absent: every one until reset)
  POST /_control/reset     forgets every override and proxy answer

More routes: add a handler with the @route decorator below, or load a file
with --plugin FILE (it runs with `route`, `send_body`, `send_bytes`, `qint` and
`log` in its namespace).
"""

import argparse
import base64
import http
import http.server
import json
import os
import re
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

ROUTES = []  # (compiled regex, handler(req, match, query))
_log_lock = threading.Lock()
_overrides = {}  # path -> {"status", "body", "headers", "times"}; under _overrides_lock
_overrides_lock = threading.Lock()
_proxy_answers = {}  # "CONNECT" or "plain" -> the same form as an override; under _overrides_lock
_args = None

PATTERN_PERIOD = 251
_PATTERN = bytes(i % PATTERN_PERIOD for i in range(PATTERN_PERIOD * 4200))  # ~1 MB


def route(pattern):
    """Registers handler(req, match, query) for paths matching `pattern`."""
    def register(handler):
        ROUTES.append((re.compile(pattern), handler))
        return handler
    return register


def log(name, record):
    with _log_lock:
        with open(os.path.join(_args.dir, name), "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")


def pattern_bytes(offset, size):
    """size bytes of the pattern starting at byte `offset` of the stream."""
    start = offset % PATTERN_PERIOD
    if start + size <= len(_PATTERN):
        return _PATTERN[start:start + size]
    out = bytearray()
    while size > 0:
        piece = _PATTERN[start:start + min(size, len(_PATTERN) - PATTERN_PERIOD)]
        out += piece
        size -= len(piece)
        start = (start + len(piece)) % PATTERN_PERIOD
    return bytes(out)


def qint(query, key, default):
    try:
        return int(query.get(key, [default])[0])
    except ValueError:
        return default


def send_body(req, status, body, content_type="text/plain", headers=()):
    req.send_response(status)
    if not any(key.lower() == "content-type" for key, _ in headers):
        req.send_header("Content-Type", content_type)
    req.send_header("Content-Length", str(len(body)))
    for key, value in headers:
        req.send_header(key, value)
    req.end_headers()
    if req.command != "HEAD":
        req.wfile.write(body)


def send_bytes(req, size, query):
    """The pattern stream with the delivery options of /bytes."""
    status = qint(query, "status", 200)
    chunked = query.get("chunked", ["0"])[0] == "1"
    chunk = max(1, qint(query, "chunk", 1 << 20))
    trickle_ms = qint(query, "trickle_ms", 0)
    drop_after = qint(query, "drop_after", -1)
    stall_after = qint(query, "stall_after", -1)
    req.send_response(status)
    req.send_header("Content-Type", "application/octet-stream")
    if chunked:
        req.send_header("Transfer-Encoding", "chunked")
    else:
        req.send_header("Content-Length", str(size))
    req.end_headers()
    # A steady body goes out in full segments, as it would with Nagle's
    # algorithm (without it each TLS record is a segment of its own).
    cork = trickle_ms <= 0 and drop_after < 0 and stall_after < 0
    if cork:
        req.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    sent = 0
    while sent < size:
        n = min(chunk, size - sent)
        if drop_after >= 0:
            n = min(n, drop_after - sent)
        if 0 <= sent <= stall_after:
            n = min(n, stall_after - sent)  # 0 at the stall: stall_after=0 stalls after the headers
        if n > 0:
            data = pattern_bytes(sent, n)
            if chunked:
                req.wfile.write(b"%x\r\n" % n + data + b"\r\n")
            else:
                req.wfile.write(data)
            sent += n
        req.wfile.flush()
        if drop_after >= 0 and sent >= drop_after:
            req.close_connection = True
            req.connection.shutdown(socket.SHUT_RDWR)
            return
        if stall_after >= 0 and sent == stall_after:
            time.sleep(qint(query, "stall_s", 10))
            req.close_connection = True
            return
        if trickle_ms > 0:
            time.sleep(trickle_ms / 1000.0)
    if chunked:
        req.wfile.write(b"0\r\n\r\n")
    if cork:
        req.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)


@route(r"^/bytes/(\d+)$")
def _bytes(req, match, query):
    send_bytes(req, int(match.group(1)), query)


@route(r"^/status/(\d{3})$")
def _status(req, match, query):
    code = int(match.group(1))
    send_body(req, code, b"status %d" % code)


@route(r"^/redirect/(\d{3})$")
def _redirect(req, match, query):
    code = int(match.group(1))
    send_body(req, code, b"redirecting", headers=[("Location", query.get("to", ["/"])[0])])


@route(r"^/echo$")
def _echo(req, match, query):
    body = json.dumps({
        "method": req.command,
        "path": req.path,
        "headers": [[k, v] for k, v in req.headers.items()],
        "body": req.body.decode("latin-1"),
    }).encode()
    send_body(req, 200, body, "application/json")


@route(r"^/stall$")
def _stall(req, match, query):
    time.sleep(qint(query, "s", 10))
    req.close_connection = True


@route(r"^/drop$")
def _drop(req, match, query):
    req.close_connection = True
    req.connection.shutdown(socket.SHUT_RDWR)


def _take(table, key):
    with _overrides_lock:
        entry = table.get(key)
        if entry is None:
            return None
        if entry["times"] is not None:
            entry["times"] -= 1
            if entry["times"] <= 0:
                del table[key]
        return entry


def take_override(path):
    """The scripted answer for `path`, counting it down; None when there is none."""
    return _take(_overrides, path)


def take_proxy_answer(method):
    """The proxy's scripted answer to a request with `method`, or None."""
    return _take(_proxy_answers, "CONNECT" if method == "CONNECT" else "plain")


def _scripted(script):
    return {"status": int(script.get("status", 200)),
            "body": script.get("body", "").encode("utf-8"),
            "headers": [tuple(h) for h in script.get("headers", [])],
            "times": script.get("times")}


def control(req, path):
    if path == "/_control/reset":
        with _overrides_lock:
            _overrides.clear()
            _proxy_answers.clear()
        return send_body(req, 200, b"ok")
    if path == "/_control/override":
        try:
            script = json.loads(req.body.decode("utf-8"))
            entry = _scripted(script)
            with _overrides_lock:
                _overrides[script["path"]] = entry
        except (ValueError, KeyError, TypeError) as e:
            return send_body(req, 400, str(e).encode())
        return send_body(req, 200, b"ok")
    if path == "/_control/proxy":
        try:
            script = json.loads(req.body.decode("utf-8"))
            method = script["method"]
            if method not in ("CONNECT", "plain"):
                raise ValueError("method must be CONNECT or plain")
            entry = _scripted(script)
            with _overrides_lock:
                _proxy_answers[method] = entry
        except (ValueError, KeyError, TypeError) as e:
            return send_body(req, 400, str(e).encode())
        return send_body(req, 200, b"ok")
    send_body(req, 404, b"no such control")


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes: with Nagle's algorithm a
    # small body waited for the client's delayed ACK of the headers, about
    # 40 ms per small answer over TLS.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):  # quiet: the JSON log is the record
        pass

    def handle_one(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        self.body = self.rfile.read(length) if length > 0 else b""
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        if parts.path.startswith("/_control/"):
            return control(self, parts.path)  # not logged: the log is of the tested code
        log("requests.jsonl", {
            "server": self.server.name, "method": self.command, "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()], "body_length": len(self.body),
        })
        scripted = take_override(parts.path)
        if scripted is not None:
            return send_body(self, scripted["status"], scripted["body"],
                             headers=scripted["headers"])
        for regex, handler in ROUTES:
            match = regex.match(parts.path)
            if match:
                try:
                    handler(self, match, query)
                except (BrokenPipeError, ConnectionResetError):
                    self.close_connection = True
                return
        send_body(self, 404, b"not found")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_one


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, handler, tls_context=None):
        self.name = name
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client
        # that never completes it blocks nobody else.
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            super().finish_request(request, client_address)
        except (ConnectionError, ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


def is_loopback(host):
    host = host.strip("[]").lower()
    return host == "localhost" or host == "::1" or host.startswith("127.")


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def authorised(self):
        given = self.headers.get("Proxy-Authorization")
        log("proxy.jsonl", {"server": self.server.name, "method": self.command,
                            "target": self.path, "proxy_authorization": given})
        scripted = take_proxy_answer(self.command)
        if scripted is not None:
            # The proxy's own answer, as one that refuses a tunnel or a
            # password does: nothing reaches the target.
            send_body(self, scripted["status"], scripted["body"],
                      headers=list(scripted["headers"]) + [("Connection", "close")])
            self.close_connection = True
            return False
        if not self.server.credentials:
            return True
        expected = "Basic " + base64.b64encode(self.server.credentials.encode("latin-1")).decode()
        if given == expected:
            return True
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="zorvan-test"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def refuse(self, code, text):
        send_body(self, code, text.encode())
        self.close_connection = True

    def do_CONNECT(self):
        if not self.authorised():
            return
        host, _, port = self.path.rpartition(":")
        if not is_loopback(host) or not port.isdigit():
            return self.refuse(403, "only loopback targets")
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=5)
        except OSError:
            return self.refuse(502, "cannot reach the target")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        relay(self.connection, upstream)

    def forward(self):
        if not self.authorised():
            return
        parts = urllib.parse.urlsplit(self.path)
        if parts.scheme != "http" or not parts.hostname or not is_loopback(parts.hostname):
            return self.refuse(403, "only absolute http URLs of loopback hosts")
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        try:
            upstream = socket.create_connection((parts.hostname, parts.port or 80), timeout=30)
        except OSError:
            return self.refuse(502, "cannot reach the target")
        path = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
        lines = ["%s %s HTTP/1.1" % (self.command, path)]
        for key, value in self.headers.items():
            if key.lower() in ("proxy-authorization", "proxy-connection", "connection", "keep-alive"):
                continue
            lines.append("%s: %s" % (key, value))
        lines.append("Connection: close")
        upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
        # The origin closes after its answer; relay it as it comes.
        self.close_connection = True
        try:
            while True:
                data = upstream.recv(1 << 20)
                if not data:
                    break
                self.connection.sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = forward


def relay(a, b):
    """Copies bytes both ways until either side closes."""
    sockets = [a, b]
    try:
        while True:
            readable, _, _ = select.select(sockets, [], [], 60)
            if not readable:
                return
            for s in readable:
                data = s.recv(1 << 20)
                if not data:
                    return
                (b if s is a else a).sendall(data)
    except OSError:
        pass
    finally:
        b.close()


class ProxyServer(Server):
    def __init__(self, name, credentials):
        self.credentials = credentials
        super().__init__(name, ProxyHandler)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(d, name, subject):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", "/CN=" + subject,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)


def make_leaf(d, name, ca, san):
    with open(os.path.join(d, name + ".ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=%s\n" % san)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name, cwd=d)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2",
            "-extfile", name + ".ext", cwd=d)


def tls_context(d, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, name + ".pem"), os.path.join(d, name + ".key"))
    return ctx


def main():
    global _args
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True, help="folder for certificates and logs")
    parser.add_argument("--proxy-auth", default="proxyuser:proxypass",
                        help="USER:PASSWORD that the proxy_auth port demands")
    parser.add_argument("--plugin", action="append", default=[],
                        help="Python file that registers more routes")
    _args = parser.parse_args()
    d = os.path.abspath(_args.dir)
    _args.dir = d
    os.makedirs(d, exist_ok=True)

    for plugin in _args.plugin:
        with open(plugin, encoding="utf-8") as f:
            exec(compile(f.read(), plugin, "exec"),
                 {"route": route, "send_body": send_body, "send_bytes": send_bytes,
                  "qint": qint, "log": log, "__name__": "plugin"})

    make_ca(d, "ca", "Zorvan Test CA")
    make_ca(d, "other_ca", "Untrusted Test CA")
    make_leaf(d, "server", "ca", "IP:127.0.0.1,DNS:localhost")
    make_leaf(d, "wrong_host", "ca", "DNS:wrong.example")
    make_leaf(d, "untrusted", "other_ca", "IP:127.0.0.1,DNS:localhost")
    with open(os.path.join(d, "ca.pem"), "rb") as src, \
            open(os.path.join(d, "videocert.pem"), "wb") as dst:
        dst.write(src.read())

    servers = {
        "http": Server("http", ServiceHandler),
        "https": Server("https", ServiceHandler, tls_context(d, "server")),
        "https_wrong_host": Server("https_wrong_host", ServiceHandler, tls_context(d, "wrong_host")),
        "https_untrusted": Server("https_untrusted", ServiceHandler, tls_context(d, "untrusted")),
        "proxy": ProxyServer("proxy", None),
        "proxy_auth": ProxyServer("proxy_auth", _args.proxy_auth),
    }
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = {name: s.server_address[1] for name, s in servers.items()}
    ports.update({"dir": d, "ca": os.path.join(d, "videocert.pem")})
    print(json.dumps(ports), flush=True)

    # Ends when the test closes our stdin (or kills us).
    try:
        while sys.stdin.read(4096):
            pass
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
