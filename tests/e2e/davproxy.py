#!/usr/bin/python3
"""TLS front of the end-to-end depot: forwards every request to a plain
`rclone serve webdav` behind it, with the request path normalised.

`rclone mount` of the remote "zorv_depot:." asks for "<base>/./", which
`rclone serve webdav` answers with 404; a web server in front of a real
depot normalises such paths, and so does this one.

  davproxy.py LISTEN_HOST LISTEN_PORT BACKEND_URL [CERT KEY]

Without CERT and KEY it listens on plain http (a "webdav://" depot).

Prints "READY" once listening; ends when its standard input closes.
"""
import asyncio
import posixpath
import ssl
import sys

import aiohttp
from aiohttp import web

HOP_HEADERS = {"host", "content-length", "transfer-encoding", "connection", "keep-alive"}


def normalise(path):
    clean = posixpath.normpath(path) if path else "/"
    if clean.startswith("//"):
        clean = "/" + clean.lstrip("/")
    if path.endswith("/") and not clean.endswith("/"):
        clean += "/"
    return clean


async def main():
    host, port, backend = sys.argv[1:4]
    cert_and_key = sys.argv[4:6]
    # A fresh upstream connection per request: after a client cancelled a
    # read mid-body, a pooled connection still held the rest of that body,
    # and the next request forwarded over it waited forever.
    session = aiohttp.ClientSession(auto_decompress=False,
                                    connector=aiohttp.TCPConnector(force_close=True))

    async def forward(request):
        url = backend + normalise(request.path) + (f"?{request.query_string}" if request.query_string else "")
        headers = {k: v for k, v in request.headers.items() if k.lower() not in HOP_HEADERS}
        body = request.content if request.can_read_body else None
        async with session.request(request.method, url, headers=headers, data=body,
                                   allow_redirects=False) as upstream:
            response = web.StreamResponse(status=upstream.status, reason=upstream.reason)
            for k, v in upstream.headers.items():
                if k.lower() not in HOP_HEADERS:
                    response.headers[k] = v
            if upstream.headers.get("Content-Length") is not None:
                response.content_length = int(upstream.headers["Content-Length"])
            await response.prepare(request)
            async for chunk in upstream.content.iter_chunked(1 << 20):
                await response.write(chunk)
            await response.write_eof()
            return response

    app = web.Application(client_max_size=1 << 40)
    app.router.add_route("*", "/{tail:.*}", forward)
    context = None
    if cert_and_key:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*cert_and_key)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    await web.TCPSite(runner, host, int(port), ssl_context=context).start()
    print("READY", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await session.close()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
