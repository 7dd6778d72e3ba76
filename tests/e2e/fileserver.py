#!/usr/bin/python3
"""Serves a directory over HTTP and HTTPS for the end-to-end cases (pre-script
downloads): fileserver.py DIR ADDRESS HTTP_PORT HTTPS_PORT CERT KEY. Runs
until its standard input closes; answers 404 for what is not there."""
import functools
import http.server
import ssl
import sys
import threading


def main():
    directory, address, http_port, https_port, cert, key = sys.argv[1:7]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
    plain = http.server.ThreadingHTTPServer((address, int(http_port)), handler)
    secure = http.server.ThreadingHTTPServer((address, int(https_port)), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
