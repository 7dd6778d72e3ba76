"""Drives the bound text UI in a tmux pane: a private tmux server per test,
a Python program on the pane that shows one UI call and writes its result to
a file, keys typed with send-keys and the screen read with capture-pane."""
import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

TMUX = shutil.which("tmux")
BUILD = os.environ.get("ZORV_BUILD_DIR", "")


class Pane:
    def __init__(self, program, cols=80, rows=25, env=None):
        self.dir = tempfile.mkdtemp(prefix="zorv-ui-")
        self.socket = "zorv-ui-" + secrets.token_hex(6)
        self.result_path = os.path.join(self.dir, "result.json")
        script = os.path.join(self.dir, "program.py")
        with open(script, "w") as f:
            f.write(PRELUDE.format(result=self.result_path) + textwrap.dedent(program))
        environment = {
            "PYTHONPATH": os.path.join(BUILD, "python"),
            "PYTHONDONTWRITEBYTECODE": "1",
            "ZORV_LOCALE_DIR": os.path.join(BUILD, "locale"),
        }
        environment.update(env or {})
        command = [TMUX, "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                   "-x", str(cols), "-y", str(rows)]
        for k, v in environment.items():
            command += ["-e", f"{k}={v}"]
        # The pane stays after the program ends, so its last screen can be read.
        command += [f"{sys.executable} {script}; sleep 30"]
        subprocess.run(command, check=True)

    def tmux(self, *args):
        return subprocess.run([TMUX, "-L", self.socket, *args], check=True,
                              capture_output=True, text=True).stdout

    def screen(self, joined=False):
        return self.tmux("capture-pane", "-p", *(["-J"] if joined else []))

    def wait_for(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            shown = self.screen()
            if text in shown:
                return shown
            time.sleep(0.1)
        raise AssertionError(f"{text!r} not on the screen:\n{self.screen()}")

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def type(self, text):
        self.tmux("send-keys", "-t", "0", "-l", text)

    def result(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.result_path):
                with open(self.result_path) as f:
                    data = f.read()
                if data.endswith("\n"):
                    return json.loads(data)
            time.sleep(0.1)
        raise AssertionError(f"no result; screen:\n{self.screen()}")

    def go(self):
        """Lets a program waiting in wait_go() go on."""
        open(self.result_path + ".go", "w").close()

    def close(self):
        subprocess.run([TMUX, "-L", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def pane_factory():
    panes = []

    def make(program, **kw):
        pane = Pane(program, **kw)
        panes.append(pane)
        return pane

    yield make
    for pane in panes:
        pane.close()


PRELUDE = """\
import json, os, sys
import zorv
zorv._set_catalog_directory(os.environ["ZORV_LOCALE_DIR"])


def done(value):
    with open({result!r} + ".tmp", "w") as f:
        f.write(json.dumps(value) + "\\n")
    os.rename({result!r} + ".tmp", {result!r})


def wait_go():
    import time
    for _ in range(300):
        if os.path.exists({result!r} + ".go"):
            return
        time.sleep(0.05)

"""
