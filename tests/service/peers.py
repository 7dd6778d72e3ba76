"""Test peers of the service tests for pytest: the test PKI, the stand-in
configuration service and an rclone WebDAV server, all on 127.0.0.1."""
import json
import os
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


def make_pki():
    d = tempfile.mkdtemp(prefix="zorv-pki-")
    subprocess.run([os.path.join(HERE, "make_certs.sh"), d], check=True)
    return d


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_process(proc):
    """Terminates a server process, killing it after 10 seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _unverified():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


class Standin:
    def __init__(self, pki, cert="server", port=0):
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "standin.py"), "--cert",
             f"{pki}/{cert}.pem", "--key", f"{pki}/{cert}.key", "--port", str(port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("PORT "), line
        self.port = int(line.split()[1])
        self.address = f"https://localhost:{self.port}"

    def _control(self, what, data=None):
        req = urllib.request.Request(f"{self.address}/_control/{what}",
                                     data=None if data is None else json.dumps(data).encode(),
                                     headers={"Content-Type": "application/json"},
                                     method="GET" if data is None else "POST")
        with urllib.request.urlopen(req, context=_unverified(), timeout=10) as r:
            return json.loads(r.read())

    def scenario(self, **kwargs):
        self._control("scenario", kwargs)

    def calls(self):
        return self._control("calls")

    def reset(self):
        self._control("reset", {})

    def bus_send(self, records=(), raw=()):
        """Sends records (maps without envelope) and raw frames (hex) to every
        bus client."""
        return self._control("bus_send", {"records": list(records), "raw": list(raw)})

    def bus_close(self, code=1000, message=""):
        return self._control("bus_close", {"code": code, "message": message})

    def bus_received(self):
        return self._control("bus_received")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class RcloneWebdav:
    """rclone serving `root` over WebDAV with TLS and Basic authentication."""

    def __init__(self, pki, root, user, password):
        self.port = free_port()
        env = dict(os.environ)
        env["RCLONE_CONFIG"] = os.path.join(root, "..", "rclone.conf")
        open(env["RCLONE_CONFIG"], "a").close()
        self.proc = subprocess.Popen(
            ["rclone", "serve", "webdav", root, "--addr", f"127.0.0.1:{self.port}",
             "--cert", f"{pki}/server.pem", "--key", f"{pki}/server.key",
             "--user", user, "--pass", password],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    break
            except OSError:
                time.sleep(0.1)
        else:
            self.stop()
            raise RuntimeError("rclone did not start")
        self.address = f"https://localhost:{self.port}"

    def stop(self):
        stop_process(self.proc)
