#!/usr/bin/python3
"""Stand-in configuration service for the service-client tests.

Speaks what the client relies on: HEAD and POST on the JSON-RPC path with a
chosen "Server" header, Basic authentication and a session cookie, JSON-RPC in
MessagePack+LZ4, JSON+gzip and plain JSON (decoded and answered with Python's
own codecs), refusals with Retry-After, /session/logout and /ssl/ CA files.
Scripted per test through /_control/scenario, records every request for
/_control/calls. Listens on 127.0.0.1 only and prints "PORT <n>" once ready.
"""
import argparse
import asyncio
import base64
import gzip
import json
import secrets
import ssl
import sys
import zlib

import lz4.frame
import msgpack
from aiohttp import web

COOKIE = "zorv-session"

DEFAULT_SCENARIO = {
    "server": "zorvconfd 4.3.20.1",
    "users": {},  # user -> password; empty: no authentication
    "rpc_path": "/rpc",
    "head_status": 200,
    "head_headers": {},
    "responses": {},  # "METHOD /path" -> {"status", "body", "headers", "times"}
    "rpc_results": {},  # method -> result
    "rpc_errors": {},  # method -> {"status", "body", "content_type"}
    "interface": [],
    "ca_pem": "",
    "big_result_mb": 0,
    "sso": {"authenticated": False, "session_id": "sid", "wait_result": True},
}


def _bytes_form(value):
    if isinstance(value, bytes):
        return {"__bytes__": value.hex()}
    raise TypeError(type(value).__name__)


class Standin:
    def __init__(self):
        self.scenario = json.loads(json.dumps(DEFAULT_SCENARIO))
        self.calls = []
        self.sessions = set()
        self.big_cache = {}

    # -- control ---------------------------------------------------------
    async def control(self, request):
        what = request.match_info["what"]
        if what == "scenario" and request.method == "POST":
            self.scenario = json.loads(json.dumps(DEFAULT_SCENARIO))
            self.scenario.update(await request.json())
            return web.json_response({"ok": True})
        if what == "calls":
            return web.json_response(self.calls, dumps=lambda o: json.dumps(o, default=_bytes_form))
        if what == "reset":
            self.calls = []
            return web.json_response({"ok": True})
        if what == "big":
            return web.Response(body=self.big_body(), headers=self.big_headers())
        return web.json_response({"error": "unknown"}, status=404)

    # -- helpers ---------------------------------------------------------
    def server_headers(self, extra=None):
        headers = {"Server": self.scenario["server"]}
        headers.update(extra or {})
        return headers

    def check_auth(self, request):
        users = self.scenario["users"]
        if not users:
            return None
        cookie = request.cookies.get(COOKIE)
        if cookie and cookie in self.sessions:
            return None
        auth = request.headers.get("Authorization", "")
        if auth.startswith("Basic "):
            user, _, password = base64.b64decode(auth[6:]).decode("utf-8").partition(":")
            if users.get(user) == password:
                return "new"
        return web.Response(status=401, reason="Unauthorized", text="Authentication required",
                            headers=self.server_headers())

    def scripted(self, request):
        key = f"{request.method} {request.path}"
        entry = self.scenario["responses"].get(key)
        if not entry:
            return None
        times = entry.get("times")
        if times is not None:
            if times <= 0:
                return None
            entry["times"] = times - 1
        headers = self.server_headers(entry.get("headers"))
        return web.Response(status=entry.get("status", 200), text=entry.get("body", ""),
                            headers=headers)

    def with_cookie(self, response, auth_state):
        if auth_state == "new":
            sid = secrets.token_hex(16)
            self.sessions.add(sid)
            response.set_cookie(COOKIE, sid)
        return response

    def big_result(self):
        mb = self.scenario["big_result_mb"]
        if mb not in self.big_cache:
            item = {"type": "ProductOnClient", "productId": "product-x", "productType":
                    "LocalbootProduct", "clientId": "client.test.invalid",
                    "installationStatus": "installed", "actionRequest": "none",
                    "productVersion": "1.0", "packageVersion": "1"}
            one = len(msgpack.packb(item))
            result = []
            for i in range(mb * 1024 * 1024 // one):
                entry = dict(item)
                entry["productId"] = f"product-{i:08d}"
                result.append(entry)
            self.big_cache[mb] = result
        return self.big_cache[mb]

    def big_body(self):
        key = ("body", self.scenario["big_result_mb"])
        if key not in self.big_cache:
            doc = {"jsonrpc": "2.0", "id": "bench", "result": self.big_result(), "error": None}
            self.big_cache[key] = lz4.frame.compress(msgpack.packb(doc, use_bin_type=True),
                                                     compression_level=0)
        return self.big_cache[key]

    def big_headers(self):
        return {"Content-Type": "application/msgpack", "Content-Encoding": "lz4"}

    # -- handlers --------------------------------------------------------
    async def handle(self, request):
        body = await request.read()
        record = {"method": request.method, "path": request.path, "query": request.query_string,
                  "headers": dict(request.headers), "body": None}
        self.calls.append(record)
        scripted = self.scripted(request)
        if scripted is not None:
            return scripted
        auth = self.check_auth(request)
        if isinstance(auth, web.Response):
            return auth
        path = request.path
        if path == self.scenario["rpc_path"] and request.method == "HEAD":
            headers = self.server_headers(self.scenario["head_headers"])
            return self.with_cookie(web.Response(status=self.scenario["head_status"],
                                                 headers=headers), auth)
        if path == self.scenario["rpc_path"] and request.method == "POST":
            return self.with_cookie(self.rpc(request, body, record), auth)
        if path.startswith("/auth/"):
            return self.with_cookie(self.sso(request, body), "new")
        if path == "/session/logout" and request.method == "POST":
            return web.Response(status=200, text="ok", headers=self.server_headers())
        if path.startswith("/ssl/") and request.method == "GET":
            return web.Response(status=200, text=self.scenario["ca_pem"],
                                headers=self.server_headers())
        return web.Response(status=404, reason="Not Found", text="not found",
                            headers=self.server_headers())

    def sso(self, request, body):
        sso = self.scenario["sso"]
        if request.path == "/auth/authenticated":
            return web.json_response(sso["authenticated"], headers=self.server_headers())
        if request.path == "/auth/session_id":
            return web.json_response(sso["session_id"], headers=self.server_headers())
        if request.path == "/auth/wait_authenticated":
            assert json.loads(body) == {"wait_time": 60}
            return web.json_response(sso["wait_result"], headers=self.server_headers())
        return web.Response(status=404, text="not found")

    def rpc(self, request, body, record):
        ctype = request.headers.get("Content-Type", "")
        cenc = request.headers.get("Content-Encoding", "")
        if "lz4" in cenc:
            body = lz4.frame.decompress(body)
        elif "gzip" in cenc:
            body = gzip.decompress(body)
        elif "deflate" in cenc:
            body = zlib.decompress(body)
        if ctype == "application/msgpack":
            rpc = msgpack.unpackb(body, raw=False)
        else:
            rpc = json.loads(body.decode("utf-8"))
        record["body"] = rpc
        method = rpc["method"]
        if method in self.scenario["rpc_errors"]:
            err = self.scenario["rpc_errors"][method]
            return web.Response(status=err.get("status", 500), text=err.get("body", ""),
                                content_type=err.get("content_type", "text/html"),
                                headers=self.server_headers())
        if method == "bench_big":
            return web.Response(body=self.big_body(), headers={**self.server_headers(),
                                                               **self.big_headers()})
        if method == "backend_getInterface":
            result = self.scenario["interface"]
        elif method == "echo_params":
            result = rpc["params"]
        else:
            result = self.scenario["rpc_results"].get(method)
        doc = {"jsonrpc": "2.0", "id": rpc["id"], "result": result, "error": None}
        accept = request.headers.get("Accept", "")
        accept_enc = request.headers.get("Accept-Encoding", "")
        headers = self.server_headers()
        if accept == "application/msgpack":
            data = msgpack.packb(doc, use_bin_type=True)
            headers["Content-Type"] = "application/msgpack"
        else:
            data = json.dumps(doc).encode("utf-8")
            headers["Content-Type"] = "application/json"
        if accept_enc == "lz4":
            data = lz4.frame.compress(data)
            headers["Content-Encoding"] = "lz4"
        elif accept_enc == "gzip":
            data = gzip.compress(data)
            headers["Content-Encoding"] = "gzip"
        return web.Response(body=data, headers=headers)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca", help="require client certificates from this CA")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    standin = Standin()
    app = web.Application(client_max_size=1024 ** 3, handler_args={"auto_decompress": False})
    app.router.add_route("*", "/_control/{what}", standin.control)
    app.router.add_route("*", "/{tail:.*}", standin.handle)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        if args.client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(args.client_ca)
    runner = web.AppRunner(app, access_log=None, handle_signals=True)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port, ssl_context=context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Ends when the test closes our standard input (bounded by the test).
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
