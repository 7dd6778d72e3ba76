import io
import logging
import os
import re
import stat
import subprocess
import sys
import textwrap
import threading
import urllib.parse
from logging.handlers import RotatingFileHandler

import pytest

import zorv

LINE = re.compile(
    r"^\[(\d+)\] \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(.{15,})\] (.*)   \((.+):(\d+)\)$"
)


@pytest.fixture(autouse=True)
def clean_logging():
    zorv.reset_logging()
    zorv.secret_filter.clear_secrets()
    yield
    zorv.reset_logging()
    zorv.secret_filter.clear_secrets()


def console(level, fmt=None):
    stream = io.StringIO()
    zorv.logging_config(stderr_level=level, stderr_file=stream, stderr_format=fmt)
    return stream


def line_no(marker):
    with open(__file__) as f:
        for number, text in enumerate(f, 1):
            if marker in text and "line_no(" not in text:
                return number
    raise AssertionError(marker)


def test_levels_and_tables():
    assert (zorv.LOG_SECRET, zorv.LOG_CONFIDENTIAL, zorv.LOG_TRACE, zorv.LOG_DEBUG2) == (9, 9, 8, 8)
    assert (zorv.LOG_DEBUG, zorv.LOG_ERROR, zorv.LOG_NONE, zorv.LOG_NOTSET) == (7, 3, 0, 0)
    assert (zorv.SECRET, zorv.TRACE, zorv.NOTICE, zorv.ESSENTIAL, zorv.NONE) == (10, 20, 50, 90, 100)
    assert zorv.COMMENT == zorv.DEVEL == zorv.ESSENTIAL and zorv.WARN == zorv.WARNING
    assert zorv.ZORV_LEVEL_TO_LEVEL == {i: 10 * (10 - i) for i in range(10)}
    assert zorv.LEVEL_TO_ZORV_LEVEL == {10 * (10 - i): i for i in range(10)}
    assert zorv.LEVEL_TO_NAME[50] == "NOTICE" and zorv.NAME_TO_LEVEL["ESSENTIAL"] == 90
    assert zorv.LOG_COLORS["SECRET"] == "thin_yellow" and "NONE" not in zorv.LOG_COLORS
    assert zorv.SECRET_REPLACEMENT_STRING == "***secret***"
    assert zorv.DATETIME_FORMAT == "%Y-%m-%d %H:%M:%S"
    assert zorv.DEFAULT_FORMAT == (
        "[%(zorvlevel)d] [%(asctime)s.%(msecs)03d] [%(contextstring)-15s] %(message)s   "
        "(%(filename)s:%(lineno)d)"
    )


def test_logger_methods_show_the_script_line():
    stream = console(zorv.LOG_SECRET, zorv.DEFAULT_FORMAT)
    log = zorv.get_logger("zorv.test.py")
    log.secret("a %s", "x")  # marker-secret
    log.essential("b %(k)s", {"k": "mapped"})  # marker-essential
    log.log(55, "made up")  # marker-55
    got = [LINE.match(line).groups() for line in stream.getvalue().splitlines()]
    name = os.path.basename(__file__)
    assert got == [
        ("9", " " * 15, "a x", name, str(line_no("marker-secret"))),
        ("1", " " * 15, "b mapped", name, str(line_no("marker-essential"))),
        ("55", " " * 15, "made up", name, str(line_no("marker-55"))),
    ]
    site = log.findCaller()  # marker-find
    assert site[:3] == (__file__, line_no("marker-find"), "test_logger_methods_show_the_script_line")
    assert zorv.get_logger() is zorv.logger or zorv.get_logger().name == "root"


def test_fields_agree_with_python_formatter():
    fmt = (
        "%(name)s|%(levelno)d|%(filename)s|%(lineno)5d|%(module)s|%(funcName)s|"
        "%(message)-20s|%(levelno)03d|%(name).3s|%(lineno)x|%(levelno)+d|%(name)r"
    )
    stream = console(zorv.LOG_DEBUG, fmt)
    zorv.get_logger("zorv.oracle").info("message %d", 5)  # marker-oracle
    record = logging.LogRecord(
        "zorv.oracle", zorv.INFO, __file__, line_no("marker-oracle"), "message %d", (5,), None,
        func="test_fields_agree_with_python_formatter",
    )
    assert stream.getvalue() == logging.Formatter(fmt).format(record) + "\n"


def test_python_logging_reaches_the_facility_with_mapped_levels():
    stream = console(zorv.LOG_TRACE, "%(zorvlevel)d %(name)s %(message)s (%(filename)s:%(lineno)d)")
    log = logging.getLogger("outside.component")
    log.debug("d")  # marker-bridge-debug
    log.info("i %s", "x")
    log.warning("w")
    log.error("e")
    log.critical("c")
    name = os.path.basename(__file__)
    debug_line = line_no("marker-bridge-debug")
    assert stream.getvalue().splitlines() == [
        f"7 outside.component d ({name}:{debug_line})",
        f"6 outside.component i x ({name}:{debug_line + 1})",
        f"4 outside.component w ({name}:{debug_line + 2})",
        f"3 outside.component e ({name}:{debug_line + 3})",
        f"2 outside.component c ({name}:{debug_line + 4})",
    ]
    assert zorv.python_level_to_level(5) == zorv.TRACE


def test_script_in_own_process_logs_to_file_with_its_file_and_line(tmp_path):
    script = tmp_path / "setup_script.py"
    log_file = tmp_path / "log"
    script.write_text(textwrap.dedent(f"""\
        import logging
        import zorv
        zorv.logging_config(stderr_level=zorv.LOG_NONE, log_file={str(log_file)!r},
                            file_level=zorv.LOG_DEBUG)
        zorv.secret_filter.add_secrets("hostkey-0123456789")
        logging.getLogger("script").info("started with %s", "hostkey-0123456789")
        zorv.get_logger("zorv-linux-bootimage").debug("own logger")
        logging.getLogger("script").debug("not lost")
        import warnings
        warnings.warn("old call")
        """))
    env = dict(os.environ, PYTHONPATH=os.environ.get("PYTHONPATH", ""))
    done = subprocess.run([sys.executable, str(script)], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    lines = [LINE.match(line).groups() for line in log_file.read_text().splitlines()]
    assert lines[:4] == [
        ("6", " " * 15, "started with ***secret***", "setup_script.py", "6"),
        ("7", " " * 15, "own logger", "setup_script.py", "7"),
        ("7", " " * 15, "not lost", "setup_script.py", "8"),
        ("4", " " * 15, f"Warning 'old call' in file '{script}', line 10", "setup_script.py", "10"),
    ]
    # Then the call stack at INFO, ending with the warning's own line.
    assert [line[0] for line in lines[4:]] == ["6"] * len(lines[4:])
    assert lines[-1][2] == '    warnings.warn("old call")'
    assert done.stderr == ""


def test_secrets_and_their_percent_encoded_forms_are_masked():
    stream = console(zorv.LOG_SECRET, "%(message)s")
    secrets = ["pass word+1", "ä€/~_.-xy", "a:b@c?d=e&f"]
    zorv.secret_filter.add_secrets(*secrets, "abcd", None)
    log = zorv.get_logger("zorv.test.secret")
    for secret in secrets:
        log.secret("plain=%s quoted=%s", secret, urllib.parse.quote(secret, safe="/"))
    assert stream.getvalue().splitlines() == ["plain=***secret*** quoted=***secret***"] * 3
    assert "abcd" not in zorv.secret_filter.secrets
    zorv.secret_filter.remove_secrets("pass word+1")
    log.info("%s %s", "pass word+1", "pass%20word%2B1")
    assert stream.getvalue().splitlines()[-1] == "pass word+1 ***secret***"
    assert zorv.SecretFilter() is zorv.secret_filter
    assert zorv.ContextFilter() is zorv.context_filter
    assert zorv.ObservableHandler() is zorv.observable_handler


def test_context_filter_and_context_names():
    stream = console(zorv.LOG_DEBUG, "[%(contextstring)-15s] %(message)s")
    log = zorv.get_logger("zorv.test.context")
    log.context_name = "service"
    zorv.set_filter_from_string("instance=messagebus,package_install;user=admin;a=b=c;junk")
    assert zorv.context_filter.filter_dict == {
        "instance": ["messagebus", "package_install"], "user": ["admin"]}
    log.info("dropped")
    with zorv.log_context({"instance": "messagebus", "user": "admin"}):
        assert zorv.context_filter.get_context() == {"instance": "messagebus", "user": "admin"}
        log.info("kept")
    zorv.set_filter(None)
    with pytest.raises(ValueError, match="filter_string must be either string or list"):
        zorv.set_filter_from_string(5)
    with pytest.raises(RuntimeError):
        with zorv.log_context({"instance": "x", "step": 3}):
            log.info("numbers")
            raise RuntimeError("leave")
    log.info("after")
    assert stream.getvalue().splitlines() == [
        "[messagebus,admin,service] kept", "[x,3,service    ] numbers", "[service        ] after"]
    assert zorv.context_filter.get_context() == {}


class Collect:
    def __init__(self):
        self.messages = []

    def messageChanged(self, subject, message):
        assert subject is zorv.observable_handler
        self.messages.append(message)


class Broken:
    def messageChanged(self, subject, message):
        raise KeyError("observer failed")


def test_observers_get_masked_lines_and_failures_go_to_stderr(capfd):
    zorv.secret_filter.add_secrets("observed-secret")
    collect, broken = Collect(), Broken()
    zorv.observable_handler.attach_observer(broken)
    zorv.observable_handler.attachObserver(collect)
    assert len(zorv.get_all_handlers(zorv.ObservableHandler)) == 1
    log = zorv.get_logger("zorv.test.observe")
    log.warning("one %s", "observed-secret")
    threads = [threading.Thread(target=lambda: [log.warning("t") for _ in range(50)])
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert collect.messages[0] == "one ***secret***"
    assert len(collect.messages) == 201
    err = capfd.readouterr().err
    assert "Logging error:\nTraceback (most recent call last):\n" in err
    assert "KeyError: 'observer failed'" in err and "raise KeyError" in err
    zorv.observable_handler.detach_observer(broken)
    zorv.observable_handler.detachObserver(collect)
    assert zorv.get_all_handlers(zorv.ObservableHandler) == []


def test_configuration_calls(tmp_path):
    assert [(h.name, h.level) for h in zorv.get_all_handlers()] == [("zorv_stderr_handler", 60)]
    zorv.logging_config(stderr_level=0)
    assert zorv.get_all_handlers(zorv.StreamHandler)[0].level == zorv.NONE
    zorv.logging_config(log_file=str(tmp_path / "a"), file_level=7)
    zorv.logging_config(log_file=str(tmp_path / "b"), file_level=30)
    files = zorv.get_all_handlers((zorv.FileHandler, zorv.RotatingFileHandler))
    assert [(h.name, h.baseFilename, h.level) for h in files] == [
        ("zorv_file_handler", str(tmp_path / "b"), 30)]
    for name in ("zorv.general", "zorvcommon.general", "a.zorv"):
        zorv.get_logger(name)
    zorv.logging_config(logger_levels={"zorv": 9, "x": None})
    levels = zorv.get_logger_levels()
    assert (levels["zorv.general"], levels["zorvcommon.general"], levels["a.zorv"]) == (9, 9, 0)
    assert list(levels) == sorted(levels)
    with pytest.raises(KeyError):
        zorv.logging_config(stderr_level=-1)
    with pytest.raises(FileNotFoundError):
        zorv.logging_config(log_file=str(tmp_path / "no" / "dir"))
    zorv.remove_all_handlers()
    assert zorv.get_all_handlers() == []
    zorv.reset_logging()
    assert [h.name for h in zorv.get_all_handlers()] == ["zorv_stderr_handler"]
    assert zorv.logger.level == zorv.WARNING


def test_use_logging_config_restores_the_console():
    stream = console(zorv.LOG_WARNING, "%(message)s")
    log = zorv.get_logger("zorv.test.scope")
    with zorv.use_logging_config(stderr_level=zorv.LOG_DEBUG):
        log.debug("inside")
    log.debug("outside")
    assert stream.getvalue() == "inside\n"


def test_rotation_matches_python_rotating_file_handler(tmp_path):
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    zorv.logging_config(log_file=str(ours / "log"), file_level=zorv.LOG_DEBUG, file_format="%(message)s",
                        file_rotate_max_bytes=200, file_rotate_backup_count=3)
    oracle = RotatingFileHandler(theirs / "log", maxBytes=200, backupCount=3)
    python_log = logging.Logger("oracle")
    python_log.addHandler(oracle)
    log = zorv.get_logger("zorv.test.rotate")
    for i in range(60):
        text = f"line {i} " + "x" * (i * 7 % 50)
        log.info(text)
        python_log.error(text)
    oracle.close()
    def files(d):
        return {p.name: p.read_text() for p in sorted(d.iterdir())}
    assert files(ours) == files(theirs)
    assert sorted(files(ours)) == ["log", "log.1", "log.2", "log.3"]


def test_styled_console_keeps_brackets_as_text():
    out = io.StringIO()
    zorv.logging_config(stderr_level=zorv.LOG_INFO, stderr_file=zorv.StyledConsole(out, color=False),
                        stderr_format="%(log_color)s[%(zorvlevel)d]%(reset)s %(message)s")
    zorv.get_logger("zorv.test.rich").info("Attempt %d failed with [%s] [bold]x[/bold]", 1, "Err")
    assert out.getvalue() == "[6] Attempt 1 failed with [Err] [bold]x[/bold]\n"
    assert len(zorv.get_all_handlers(zorv.RichConsoleHandler)) == 1


def test_failure_report_file_is_private(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    zorv.secret_filter.add_secrets("report-secret")
    try:
        raise PermissionError(13, "denied report-secret", str(tmp_path))
    except PermissionError as exc:
        zorv.handle_log_exception(exc, stderr=False, temp_file=True)
    reports = list(tmp_path.glob("log_exception_*.txt"))
    if not reports:
        pytest.skip("report file of this process was made before")
    text = reports[0].read_text()
    assert stat.S_IMODE(reports[0].stat().st_mode) == 0o600
    assert text.startswith("Logging error:\nFile permissions: 0o")
    assert "Traceback (most recent call last):\n" in text
    assert text.endswith("PermissionError: [Errno 13] denied ***secret***: '%s'\n" % tmp_path)


def test_event_loop_tasks_keep_their_own_context():
    import asyncio

    stream = console(zorv.LOG_DEBUG, "[%(contextstring)s] %(message)s")
    log = zorv.get_logger("zorv.test.tasks")

    async def worker(name):
        with zorv.log_context({"instance": name}):
            for step in range(2):
                log.info("%s step %d", name, step)
                await asyncio.sleep(0)

    async def main():
        with zorv.log_context({"instance": "parent"}):
            inherited = asyncio.ensure_future(asyncio.sleep(0, result=None))
            child = asyncio.create_task(log_later())
        await asyncio.gather(worker("a"), worker("b"), child, inherited)

    async def log_later():
        await asyncio.sleep(0)
        logging.getLogger("zorv.test.tasks").info("child")

    asyncio.run(main())
    lines = [line for line in stream.getvalue().splitlines() if "step" in line or "child" in line]
    assert sorted(lines) == [
        "[a] a step 0", "[a] a step 1", "[b] b step 0", "[b] b step 1", "[parent] child"]


def test_threads_logging_to_a_script_stream_and_observer_do_not_block():
    stream = console(zorv.LOG_DEBUG, "%(message)s")
    collect = Collect()
    zorv.observable_handler.attach_observer(collect)
    log = zorv.get_logger("zorv.test.gil")

    def work(n):
        for i in range(100):
            log.info("thread %d line %d", n, i)
            logging.getLogger("zorv.test.gil.bridge").info("bridged %d %d", n, i)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    zorv.observable_handler.detach_observer(collect)
    assert not any(t.is_alive() for t in threads)
    lines = stream.getvalue().splitlines()
    assert len(lines) == 800 and len(collect.messages) == 800
    assert sorted(lines) == sorted(collect.messages)
