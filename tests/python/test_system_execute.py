import os
import signal
import warnings

import pytest

import zorv


@pytest.mark.parametrize(
    "command, lines",
    [
        ("true", []),
        ("printf 'a\\nb\\n'", ["a", "b", ""]),
        ("printf 'a\\r\\nb'", ["a\r", "b"]),
        ("printf 'x\\377y'", ["x\ufffdy"]),
    ],
)
def test_output_lines(command, lines):
    assert zorv.execute(command) == lines


def test_exit_codes():
    assert zorv.execute("exit 1", ignoreExitCode=[1]) == []
    assert zorv.execute("exit 1", ignoreExitCode={1}) == []
    assert zorv.execute("kill -9 $$", ignoreExitCode=True) == []
    with pytest.raises(RuntimeError) as info:
        zorv.execute("echo out; exit 2", ignoreExitCode=[1])
    assert str(info.value) == "Command 'echo out; exit 2' failed (2):\nout\n"
    with pytest.raises(RuntimeError) as info:
        zorv.execute("kill -9 $$")
    assert str(info.value) == "Command 'kill -9 $$' failed (-9):\n"


def test_options_are_coerced_before_anything_starts(tmp_path):
    marker = tmp_path / "ran"
    with pytest.raises(ValueError) as info:
        zorv.execute(f"touch {marker}", timeout="soon")
    assert str(info.value).startswith("Bad int value 'soon': ")
    assert not marker.exists()
    assert zorv.execute("echo hi", captureStderr="false") == ["hi", ""]


def test_time_out_kills_the_command():
    with pytest.raises(RuntimeError) as info:
        zorv.execute("sleep 10", timeout=1)
    text = str(info.value)
    assert text.startswith("Command 'sleep 10' timed out atfer 1.")
    assert text.endswith(" seconds")
    assert zorv.execute("true", timeout=0) == []


def test_large_output_and_stdin():
    out = zorv.execute("head -c 9000000 /dev/zero | tr '\\0' a; head -c 9000000 /dev/zero >&2")
    assert len(out) == 1 and len(out[0]) == 18000000
    data = b"z" * (5 * 1024 * 1024)
    assert zorv.execute(["cat"], shell=False, stdin_data=data) == ["z" * len(data)]


def test_stderr_handling():
    with pytest.raises(RuntimeError) as info:
        zorv.execute("echo bad >&2; sleep 0.1", exitOnStderr=True)
    assert str(info.value) == "Command 'echo bad >&2; sleep 0.1' failed: bad\n"
    assert zorv.execute("echo bad >&2", exitOnStderr=True, captureStderr=False) == []


def test_argument_lists_keep_their_arguments():
    args = ["printf", "%s\n", "a b", "it's", '"q"', "$HOME"]
    want = ["a b", "it's", '"q"', "$HOME", ""]
    assert zorv.execute(args, shell=False) == want
    # With shell=True the list still runs as a list (a shell would drop arguments).
    assert zorv.execute(args) == want


def test_missing_program():
    with pytest.raises(zorv.CommandNotFoundException) as info:
        zorv.execute(["zorv-missing-tool"], shell=False)
    assert isinstance(info.value, RuntimeError)
    assert str(info.value) == (
        "Command '['zorv-missing-tool']' failed:\n"
        "[Errno 2] No such file or directory: 'zorv-missing-tool'"
    )


def test_handle_and_wait_for_ending(tmp_path):
    handle = zorv.execute("printf 'one\\ntwo\\n'", getHandle=True)
    assert list(handle) == [b"one\n", b"two\n"]
    marker = tmp_path / "m"
    assert zorv.execute(f"sleep 0.3; touch {marker}", nowait=False, waitForEnding=False) == []
    assert not marker.exists()


def test_env_and_subprocess_environment(monkeypatch):
    monkeypatch.setenv("OPENSSL_MODULES", "/x")
    assert zorv.execute('echo "$A|${OPENSSL_MODULES-unset}"', env={"A": "1"}) == ["1|unset", ""]
    env = zorv.get_subprocess_environment(env={"PATH": "/bin:/sbin"}, add_path_sbin=True,
                                          add_lc_all_C=True)
    assert env["PATH"] == "/bin:/sbin:/usr/local/sbin:/usr/sbin"
    assert env["LC_ALL"] == "C"
    assert "OPENSSL_MODULES" not in zorv.get_subprocess_environment()


def test_which(tmp_path, monkeypatch):
    tool = tmp_path / "zorv-pytool"
    tool.write_text("#!/bin/sh\n")
    tool.chmod(0o755)
    (tmp_path / "zorv-pyplain").write_text("")
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    assert zorv.which("zorv-pytool") == str(tool)
    tool.unlink()
    assert zorv.which("zorv-pytool") == str(tool)  # cached
    with pytest.raises(zorv.CommandNotFoundException) as info:
        zorv.which("zorv-pyplain")
    assert str(info.value) == "Command 'zorv-pyplain' not found in PATH"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        zorv.which("sh", env={})
    assert [str(w.message) for w in caught] == ["Parameter env invalid"]


def test_terminate_process():
    with pytest.raises(ValueError) as info:
        zorv.terminateProcess()
    assert str(info.value) == "Process id must be given"
    pid = os.spawnlp(os.P_NOWAIT, "sleep", "sleep", "30")
    zorv.terminateProcess(processId=str(pid))
    assert os.waitpid(pid, 0)[1] == signal.SIGKILL


def test_encoding_and_pipelines():
    assert zorv.execute("printf 'caf\\351'", encoding="latin-1") == ["caf\u00e9"]
    assert zorv.execute([["printf", "b\na\n"], ["sort"]]) == ["a", "b", ""]
    with pytest.raises(RuntimeError) as info:
        zorv.execute([["false"], ["cat"]])
    assert str(info.value) == "Command '[['false'], ['cat']]' failed (1):\n"
    with pytest.raises(LookupError, match="unknown encoding: no-such-codec"):
        zorv.execute("echo x", encoding="no-such-codec")
