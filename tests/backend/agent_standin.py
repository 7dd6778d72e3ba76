#!/usr/bin/env python3
"""Stand-in client agents for the host-control tests: one HTTPS JSON-RPC
endpoint at /zorvclientd on 127.0.0.1 that serves many hosts, telling them
apart by the host key in the basic-auth password (the user name must be
empty). A host whose key starts with "51" never answers (it waits until the
server ends, bounded); every other known key gets {"host": <key>, "method",
"params"} back, after `--delay` seconds. GET /_control/calls lists the calls
with their start and end times. Prints "PORT <n>" once listening and ends
when its standard input closes."""
import argparse
import base64
import http.server
import json
import socketserver
import ssl
import sys
import threading
import time

calls = []
lock = threading.Lock()
stopping = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, doc):
        body = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _key(self):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Basic "):
            return None
        user, _, password = base64.b64decode(auth[6:]).decode().partition(":")
        return password if user == "" else None

    def do_HEAD(self):
        status = 200 if self._key() is not None else 401
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        if self.path == "/_control/calls":
            with lock:
                self._send(200, calls)
            return
        self._send(404, {})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        rpc = json.loads(self.rfile.read(length) or b"{}")
        key = self._key()
        if self.path != "/zorvclientd" or key is None:
            self._send(401, {"error": "Unauthorized"})
            return
        method, params = rpc.get("method"), rpc.get("params", [])
        if method in ("backend_getInterface", "backend_exit"):
            self._send(200, {"id": rpc.get("id"), "result": [] if method == "backend_getInterface" else None, "error": None})
            return
        started = time.time()
        if key.startswith("51"):
            stopping.wait(120)
        elif method == "fail":
            self._send(200, {"id": rpc.get("id"), "result": None,
                             "error": {"class": "ValueError", "message": "agent says no"}})
            return
        elif method == "sleepy":
            time.sleep(0.3)
        else:
            time.sleep(args.delay)
        with lock:
            calls.append({"host": key, "method": method, "params": params,
                          "started": started, "ended": time.time()})
        self._send(200, {"id": rpc.get("id"), "result": {"host": key, "method": method, "params": params}, "error": None})


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 512


parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--key", required=True)
parser.add_argument("--delay", type=float, default=0.0)
args = parser.parse_args()

server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(f"PORT {server.server_address[1]}", flush=True)
sys.stdin.read()
stopping.set()
server.shutdown()
