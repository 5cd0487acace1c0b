#!/usr/bin/env python3
"""A loopback HTTPS update server for the updater tests.

Makes a throw-away certificate authority with the openssl command, a certificate for
"localhost" signed by it, and a second "rogue" authority and certificate that nobody trusts.
Serves the files under --root over HTTPS on 127.0.0.1 (trusted certificate on "port", rogue
one on "rogue_port") and writes --workdir/ready.json once listening.

Faults are switched on per path through the server itself:
  GET /_control?path=/blobs/abc&mode=drop&count=1   serve half the body, then hang up
      modes: drop, corrupt (one byte flipped), nolength (no Content-Length, close-delimited;
             with &delay=seconds the second half of the body comes that much later),
             status (with &code=404), redirect (with &to=URL), slow (with &delay=seconds)
  GET /_reset   clears faults and the request log
  GET /_log     the request log: [{"path", "user_agent"}...]
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca_and_cert(workdir, prefix):
    """A CA (prefix-ca.pem) and a server certificate for localhost (prefix-cert.pem/-key.pem)."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", f"{prefix}-ca-key.pem", "-out", f"{prefix}-ca.pem",
            "-days", "2", "-subj", f"/CN=Tessarin test {prefix} CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=workdir)
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{prefix}-key.pem", "-out", f"{prefix}.csr", "-subj", "/CN=localhost",
            cwd=workdir)
    with open(os.path.join(workdir, f"{prefix}-ext.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", f"{prefix}.csr", "-CA", f"{prefix}-ca.pem", "-CAkey",
            f"{prefix}-ca-key.pem", "-CAcreateserial", "-out", f"{prefix}-cert.pem", "-days", "2",
            "-extfile", f"{prefix}-ext.cnf", cwd=workdir)


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.faults = {}
        self.log = []


def make_handler(root, state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def send_body(self, body, ctype="application/octet-stream"):
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            if url.path == "/_control":
                fault = {k: v[0] for k, v in query.items()}
                fault["count"] = int(fault.get("count", "1"))
                with state.lock:
                    state.faults[fault.pop("path")] = fault
                return self.send_body(b"{}", "application/json")
            if url.path == "/_reset":
                with state.lock:
                    state.faults.clear()
                    state.log.clear()
                return self.send_body(b"{}", "application/json")
            if url.path == "/_log":
                with state.lock:
                    body = json.dumps(state.log).encode()
                return self.send_body(body, "application/json")

            with state.lock:
                state.log.append({"path": url.path, "query": url.query,
                                  "user_agent": self.headers.get("User-Agent", "")})
                fault = state.faults.get(url.path)
                if fault is not None:
                    fault["count"] -= 1
                    if fault["count"] == 0:
                        del state.faults[url.path]
                    fault = dict(fault)
            mode = fault["mode"] if fault else None
            if mode == "status":
                self.send_response(int(fault.get("code", "500")))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if mode == "redirect":
                self.send_response(302)
                self.send_header("Location", fault["to"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return

            local = os.path.normpath(os.path.join(root, url.path.lstrip("/")))
            if not local.startswith(os.path.abspath(root)) or not os.path.isfile(local):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(local, "rb") as f:
                body = f.read()
            if mode == "slow":
                time.sleep(float(fault.get("delay", "1")))
            if mode == "corrupt" and body:
                body = bytes([body[0] ^ 0xFF]) + body[1:]
            if mode == "drop":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            if mode == "nolength":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                # With a delay, the second half of the body comes that much later.
                half = len(body) // 2 if "delay" in fault else len(body)
                self.wfile.write(body[:half])
                self.wfile.flush()
                time.sleep(float(fault.get("delay", "0")))
                self.wfile.write(body[half:])
                self.close_connection = True
                return
            self.send_body(body)

    return Handler


def serve(cert, key, root, state):
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(root, state))
    httpd.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd.server_address[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--root", required=True)
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    os.makedirs(args.root, exist_ok=True)
    make_ca_and_cert(args.workdir, "trusted")
    make_ca_and_cert(args.workdir, "rogue")
    state = State()
    w = args.workdir
    port = serve(os.path.join(w, "trusted-cert.pem"), os.path.join(w, "trusted-key.pem"),
                 os.path.abspath(args.root), state)
    rogue = serve(os.path.join(w, "rogue-cert.pem"), os.path.join(w, "rogue-key.pem"),
                  os.path.abspath(args.root), state)
    ready = {"port": port, "rogue_port": rogue, "ca": os.path.join(w, "trusted-ca.pem"),
             "pid": os.getpid()}
    tmp = os.path.join(w, "ready.json.tmp")
    with open(tmp, "w") as f:
        json.dump(ready, f)
    os.replace(tmp, os.path.join(w, "ready.json"))
    # Serve until the parent closes our standard input (or kills us).
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
