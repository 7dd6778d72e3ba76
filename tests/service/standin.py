#!/usr/bin/python3
"""Stand-in configuration service for the service-client tests.

Speaks what the client relies on: HEAD and POST on the JSON-RPC path with a
chosen "Server" header, Basic authentication and a session cookie, JSON-RPC in
MessagePack+LZ4, JSON+gzip and plain JSON (decoded and answered with Python's
own codecs), refusals with Retry-After, /session/logout and /ssl/ CA files.
Scripted per test through /_control/scenario, records every request for
/_control/calls. Listens on 127.0.0.1 (or the address given) and prints "PORT <n>" once ready.
"""
import argparse
import asyncio
import base64
import gzip
import json
import secrets
import ssl
import sys
import time
import urllib.parse
import uuid
import zlib

import lz4.frame
import msgpack
from aiohttp import web

COOKIE = "zorv-session"

DEFAULT_SCENARIO = {
    "server": "zorvconfd 4.3.20.1",
    "users": {},  # user -> password (or a list of them); empty: no authentication
    "rpc_path": "/rpc",
    "head_status": 200,
    "head_headers": {},
    # "METHOD /path" -> {"status", "body", "headers", "times"}, or {"raw": a
    # raw answer as for "rpc_raw" below}
    "responses": {},
    "rpc_results": {},  # method -> result
    "rpc_errors": {},  # method -> {"status", "body", "content_type"}
    # method -> [[match, result], ...]: the first entry whose match (named
    # parameter -> value, "#<n>" for the n-th parameter) fits the call wins;
    # before "rpc_results".
    "rpc_table": {},
    # method -> {"status", "times", "body"}: that many HTTP failures for the
    # method before it answers again.
    "rpc_fail": {},
    "interface": [],
    # driver_getSources(productId, clientId, architecture, osVersion):
    # "productId clientId architecture" -> the list of driver-source maps.
    "driver_sources": {},
    "ca_pem": "",
    "big_result_mb": 0,
    # method -> {"length": announced Content-Length (None: chunked), "body":
    # text sent, "pause": seconds between its bytes}: a raw answer that may
    # announce more than it sends, or trickle (bounded: the body once, then
    # the end).
    "rpc_raw": {},
    # Message bus.
    "bus_refuse": None,  # {"status", "headers", "times"}: refuse the handshake
    "bus_autoping": True,  # False: pings go unanswered
    "bus_channels": ["@", "$", "session:standin"],  # subscribed on open
    "bus_rpc_errors": {},  # method -> error object of the bus JSON-RPC answer
    "bus_rpc_delay": 0.0,  # seconds before a bus JSON-RPC answer
    "bus_sessions": None,  # accepted session cookie values (decoded); None: Basic auth
    "sso": {"authenticated": False, "session_id": "sid", "wait_result": True},
}


def _from_json_form(value):
    """{"__bytes__": hex} becomes bytes (records sent by tests)."""
    if isinstance(value, dict):
        if set(value) == {"__bytes__"}:
            return bytes.fromhex(value["__bytes__"])
        return {k: _from_json_form(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_from_json_form(v) for v in value]
    return value


def _params_match(params, match):
    named = {}
    for p in params:
        if isinstance(p, dict):
            named.update(p)
    for key, want in match.items():
        if key.startswith("#"):
            index = int(key[1:])
            got = params[index] if index < len(params) else None
        else:
            got = named.get(key)
        if got != want and not (isinstance(got, list) and got == [want]):
            return False
    return True


def make_record(rtype, **fields):
    now = int(time.time() * 1000)
    record = {"type": rtype, "sender": "service:messagebus", "channel": "@",
              "id": str(uuid.uuid4()), "created": now, "expires": now + 60000}
    record.update(fields)
    return record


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
        self.bus_sockets = []  # [(ws, state)]
        self.bus_received = []
        self.bus_handshakes = 0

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
        if what == "bus_send":
            data = await request.json()
            await self.bus_send_all(data)
            return web.json_response({"sent": len(self.bus_sockets)})
        if what == "bus_close":
            data = await request.json()
            for ws, state in list(self.bus_sockets):
                # The handler waits for this close before it returns (its own
                # close on return would send 1000 first).
                state["closing"] = asyncio.Event()
                await ws.close(code=data.get("code", 1000), message=data.get("message", "").encode())
                state["closing"].set()
            return web.json_response({"closed": True})
        if what == "bus_received":
            return web.json_response({"records": self.bus_received, "open": len(self.bus_sockets),
                                      "handshakes": self.bus_handshakes},
                                     dumps=lambda o: json.dumps(o, default=_bytes_form))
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
            known = users.get(user)
            if known == password or (isinstance(known, list) and password in known):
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
        if "raw" in entry:
            return entry["raw"]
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
                  "headers": dict(request.headers), "body": None, "time": time.time()}
        self.calls.append(record)
        scripted = self.scripted(request)
        if isinstance(scripted, dict):
            return await self.raw_answer(request, scripted)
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
            answer = self.rpc(request, body, record)
            if isinstance(answer, dict):
                return await self.raw_answer(request, answer)
            return self.with_cookie(answer, auth)
        if path.startswith("/auth/"):
            return self.with_cookie(self.sso(request, body), "new")
        if path == "/session/logout" and request.method == "POST":
            return web.Response(status=200, text="ok", headers=self.server_headers())
        if path.startswith("/ssl/") and request.method == "GET":
            return web.Response(status=200, text=self.scenario["ca_pem"],
                                headers=self.server_headers())
        return web.Response(status=404, reason="Not Found", text="not found",
                            headers=self.server_headers())

    # -- message bus -----------------------------------------------------
    @staticmethod
    def frame(record):
        return lz4.frame.compress(msgpack.packb(record, use_bin_type=True))

    async def bus_send_all(self, data):
        for ws, _ in list(self.bus_sockets):
            for raw in data.get("raw", []):
                await ws.send_bytes(bytes.fromhex(raw))
            for rec in data.get("records", []):
                rec = _from_json_form(rec)
                full = make_record(rec.pop("type"), **rec)
                await ws.send_bytes(self.frame(full))

    async def messagebus(self, request):
        record = {"method": request.method, "path": request.path, "query": request.query_string,
                  "headers": dict(request.headers), "body": None, "time": time.time()}
        self.calls.append(record)
        refuse = self.scenario.get("bus_refuse")
        if refuse and refuse.get("times", 1) > 0:
            refuse["times"] = refuse.get("times", 1) - 1
            return web.Response(status=refuse["status"], text="refused",
                                headers=self.server_headers(refuse.get("headers")))
        accepted = self.scenario.get("bus_sessions")
        if accepted is not None:
            # The client sends the value percent-encoded.
            raw = request.cookies.get(COOKIE)
            if not raw or urllib.parse.unquote(raw) not in accepted:
                return web.Response(status=401, text="session required",
                                    headers=self.server_headers())
        else:
            auth = self.check_auth(request)
            if isinstance(auth, web.Response):
                return auth
        if request.query.get("compression") != "lz4":
            return web.Response(status=400, text="compression=lz4 expected")
        ws = web.WebSocketResponse(autoping=self.scenario["bus_autoping"], heartbeat=None)
        await ws.prepare(request)
        self.bus_handshakes += 1
        state = {"channels": list(self.scenario["bus_channels"])}
        self.bus_sockets.append((ws, state))
        try:
            await ws.send_bytes(self.frame(make_record(
                "channel_subscription_event", subscribed_channels=state["channels"])))
            async for msg in ws:
                if msg.type != web.WSMsgType.BINARY:
                    continue
                rec = msgpack.unpackb(lz4.frame.decompress(msg.data), raw=False)
                self.bus_received.append(rec)
                await self.bus_answer(ws, state, rec)
        finally:
            self.bus_sockets = [e for e in self.bus_sockets if e[0] is not ws]
        if "closing" in state:
            await state["closing"].wait()
        return ws

    async def bus_answer(self, ws, state, rec):
        rtype = rec.get("type")
        if rtype == "channel_subscription_request":
            op = rec.get("operation", "set")
            if op == "set":
                state["channels"] = list(rec["channels"])
            elif op == "add":
                state["channels"] += [c for c in rec["channels"] if c not in state["channels"]]
            elif op == "remove":
                state["channels"] = [c for c in state["channels"] if c not in rec["channels"]]
            await ws.send_bytes(self.frame(make_record(
                "channel_subscription_event", subscribed_channels=state["channels"])))
        elif rtype == "jsonrpc_request":
            if self.scenario["bus_rpc_delay"]:
                await asyncio.sleep(self.scenario["bus_rpc_delay"])
            method = rec["method"]
            error = self.scenario["bus_rpc_errors"].get(method)
            if method == "echo_params":
                result = rec.get("params")
            else:
                result = self.scenario["rpc_results"].get(method)
            answer = make_record("jsonrpc_response", rpc_id=rec["rpc_id"],
                                 channel=rec.get("back_channel") or rec["sender"],
                                 result=None if error else result, error=error)
            await ws.send_bytes(self.frame(answer))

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

    async def raw_answer(self, request, spec):
        """Announces spec["length"] bytes and sends spec["body"], a byte at a
        time spec["pause"] seconds apart; then ends the answer, or the
        connection when the body is short of what it announced."""
        body = spec.get("body", "").encode()
        headers = {**self.server_headers(), "Content-Type": "application/json"}
        length = spec.get("length", len(body))
        if length is not None:  # None: chunked, no length at all
            headers["Content-Length"] = str(length)
        response = web.StreamResponse(status=200, headers=headers)
        await response.prepare(request)
        try:
            pause = spec.get("pause", 0)
            for i in range(len(body)):
                if request.transport is None or request.transport.is_closing():
                    break  # the client gave up
                await response.write(body[i:i + 1])
                if pause:
                    await asyncio.sleep(pause)
        except (ConnectionError, RuntimeError):
            pass
        if length is None or int(length) <= len(body):
            await response.write_eof()
        elif request.transport is not None:  # short of what it announced
            request.transport.close()
        return response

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
        fail = self.scenario["rpc_fail"].get(method)
        if fail and fail.get("times", 0) > 0:
            fail["times"] -= 1
            return web.Response(status=fail.get("status", 503), text=fail.get("body", "unavailable"),
                                headers=self.server_headers(fail.get("headers")))
        if method in self.scenario["rpc_raw"]:
            return self.scenario["rpc_raw"][method]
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
        elif method == "driver_getSources":
            product, client, arch = (list(rpc.get("params") or []) + [None] * 3)[:3]
            result = self.scenario["driver_sources"].get(f"{product} {client} {arch}", [])
        else:
            result = self.scenario["rpc_results"].get(method)
            for match, table_result in self.scenario["rpc_table"].get(method, []):
                if _params_match(rpc.get("params") or [], match):
                    result = table_result
                    break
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
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    args = parser.parse_args()
    standin = Standin()
    app = web.Application(client_max_size=1024 ** 3, handler_args={"auto_decompress": False})
    app.router.add_route("*", "/_control/{what}", standin.control)
    app.router.add_route("GET", "/messagebus/v1", standin.messagebus)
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
    site = web.TCPSite(runner, args.host, args.port, ssl_context=context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Ends when the test closes our standard input (bounded by the test).
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
