"""Runs a Python snippet inside private mount, UTS and network namespaces that
a shell set-up prepares first; the snippet's JSON output comes back."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

needs_root = pytest.mark.skipif(
    os.geteuid() != 0 or shutil.which("unshare") is None or shutil.which("ip") is None,
    reason="needs root, unshare and ip")


def run_in_namespace(setup, script, files=None, timeout=60):
    with tempfile.TemporaryDirectory() as tmp:
        for name, content in (files or {}).items():
            with open(os.path.join(tmp, name), "w") as f:
                f.write(content)
        with open(os.path.join(tmp, "script.py"), "w") as f:
            f.write(script)
        shell = "set -e\n" + setup + f"\nexec {sys.executable} {tmp}/script.py\n"
        env = dict(os.environ, T=tmp)
        result = subprocess.run(
            ["unshare", "--mount", "--uts", "--net", "--propagation", "private",
             "sh", "-c", shell],
            capture_output=True, text=True, env=env, timeout=timeout)
        assert result.returncode == 0, result.stderr
        return json.loads(result.stdout)
