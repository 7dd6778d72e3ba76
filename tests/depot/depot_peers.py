"""Depot servers for the depot tests and benchmarks, all on loopback: nginx
with the WebDAV modules (http and https), and small Python servers for the
answers real servers do not give (no Content-Length, 200 to a range, a short
body, hostile PROPFIND answers)."""
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
import peers  # noqa: E402

NGINX_DAV_EXT = "/usr/share/nginx/modules/ngx_http_dav_ext_module.so"


free_port = peers.free_port


def wait_for_port(port, proc, what, host="127.0.0.1"):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} ended with {proc.returncode}")
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not start")


class NginxDav:
    """nginx serving `root` under /dav/ with PUT, DELETE and PROPFIND, basic
    authentication, over http and https (certificate from `pki`)."""

    def __init__(self, root, pki, user, password, host="127.0.0.1", limit_rate=None,
                 netns=None, auth=True):
        self.dir = tempfile.mkdtemp(prefix="zorv-nginx-")
        self.host = host
        self.port = free_port() if netns is None else 8080
        self.tls_port = free_port() if netns is None else 8443
        with open(os.path.join(self.dir, "htpasswd"), "w") as f:
            f.write(f"{user}:{{PLAIN}}{password}\n")
        os.chmod(os.path.join(self.dir, "htpasswd"), 0o600)
        rate = f"limit_rate {limit_rate};" if limit_rate else ""
        auth_lines = (f'auth_basic "depot";\n      auth_basic_user_file {self.dir}/htpasswd;'
                      if auth else "")
        conf = f"""
load_module {NGINX_DAV_EXT};
user root;
worker_processes 2;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 128; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/body;
  proxy_temp_path {self.dir}/proxy;
  fastcgi_temp_path {self.dir}/fastcgi;
  uwsgi_temp_path {self.dir}/uwsgi;
  scgi_temp_path {self.dir}/scgi;
  client_max_body_size 0;
  sendfile on;
  default_type application/octet-stream;
  server {{
    listen {host}:{self.port};
    listen {host}:{self.tls_port} ssl;
    ssl_certificate {pki}/server.pem;
    ssl_certificate_key {pki}/server.key;
    location /dav/ {{
      alias {root}/;
      dav_methods PUT DELETE MKCOL;
      dav_ext_methods PROPFIND OPTIONS;
      create_full_put_path on;
      {auth_lines}
      {rate}
    }}
  }}
}}
"""
        conf_path = os.path.join(self.dir, "nginx.conf")
        with open(conf_path, "w") as f:
            f.write(conf)
        prefix = [] if netns is None else ["ip", "netns", "exec", netns]
        self.proc = subprocess.Popen(
            prefix + ["nginx", "-e", f"{self.dir}/error.log", "-p", self.dir, "-c", conf_path,
                      "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if netns is None:
            wait_for_port(self.port, self.proc, "nginx")
            wait_for_port(self.tls_port, self.proc, "nginx")
        else:
            probe = ["ip", "netns", "exec", netns, "bash", "-c",
                     f"exec 3<>/dev/tcp/{host}/{self.port}"]
            deadline = time.monotonic() + 20
            while subprocess.run(probe, capture_output=True).returncode != 0:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("nginx did not start")
                time.sleep(0.1)
        self.http = f"http://{host}:{self.port}/dav"
        self.https = f"https://localhost:{self.tls_port}/dav"

    def stop(self):
        peers.stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


class ScriptedHandler(http.server.BaseHTTPRequestHandler):
    """Answers by the server's `answers`: path -> function(handler)."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _handle(self):
        self.server.requests.append(
            {"method": self.command, "path": self.path, "headers": dict(self.headers.items())})
        answer = self.server.answers.get(self.path.split("?")[0])
        if answer is None:
            self.send_response(404)
            self.send_header("Content-Length", "9")
            self.end_headers()
            self.wfile.write(b"not found")
            return
        answer(self)

    do_GET = do_PROPFIND = do_PUT = do_DELETE = _handle


class ScriptedServer:
    """A threaded HTTP server on 127.0.0.1 that plays scripted answers and
    records every request."""

    def __init__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ScriptedHandler)
        self.server.daemon_threads = True
        self.server.answers = {}
        self.server.requests = []
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def answers(self):
        return self.server.answers

    @property
    def requests(self):
        return self.server.requests

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def chunked(data, piece=1000):
    """An answer without Content-Length: chunked transfer coding."""
    def answer(h):
        h.send_response(200)
        h.send_header("Transfer-Encoding", "chunked")
        h.end_headers()
        for i in range(0, len(data), piece):
            part = data[i:i + piece]
            h.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
        h.wfile.write(b"0\r\n\r\n")
    return answer


def close_delimited(data):
    """An HTTP/1.0-style answer whose body ends when the connection closes."""
    def answer(h):
        h.send_response(200)
        h.send_header("Connection", "close")
        h.end_headers()
        h.wfile.write(data)
        h.close_connection = True
    return answer


def whole_file(data):
    """A server that ignores Range and answers 200 with the whole file."""
    def answer(h):
        h.send_response(200)
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)
    return answer


def short_body(data, announced):
    def answer(h):
        h.send_response(200)
        h.send_header("Content-Length", str(announced))
        h.send_header("Connection", "close")
        h.end_headers()
        h.wfile.write(data)
        h.close_connection = True
    return answer


def multistatus(body, status=207):
    data = body.encode() if isinstance(body, str) else body
    def answer(h):
        h.send_response(status)
        h.send_header("Content-Type", "application/xml; charset=utf-8")
        h.send_header("Content-Length", str(len(data)))
        h.end_headers()
        h.wfile.write(data)
    return answer


def created():
    """Takes an upload and answers 201."""
    def answer(h):
        length = int(h.headers.get("Content-Length", "0"))
        h.rfile.read(length)
        h.send_response(201)
        h.send_header("Content-Length", "0")
        h.end_headers()
    return answer
