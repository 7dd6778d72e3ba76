# User sessions, process runs in a session, file locks and privilege dropping, over
# the native functions of the same area.
# Run by src/python/bind_sysfacts.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import collections as _collections
import contextlib as _contextlib
import subprocess as _subprocess
import warnings as _warnings

Session = _collections.namedtuple(
    "Session", ["id", "type", "username", "terminal", "login_pid", "started"])


def get_user_sessions(username=None, session_type=None):
    for fields in _sessions(username, session_type):
        yield Session(*fields)


def run_process_in_session(command, session_id, shell=False, impersonate=False):
    env, user = _session_launch(str(session_id), bool(impersonate))
    options = {}
    if user is not None:
        uid, gid, groups = user
        options = {"user": uid, "group": gid, "extra_groups": groups}
    return _subprocess.Popen(
        command, shell=shell, env=env, stdin=_subprocess.PIPE, stdout=_subprocess.PIPE,
        stderr=_subprocess.PIPE, **options)


@_contextlib.contextmanager
def lock_file(file, exclusive=False, timeout=5.0, lock_method=None):
    lock = _FileLock(file.fileno(), bool(exclusive), float(timeout),
                     lock_method if isinstance(lock_method, str) else "flock")
    try:
        yield
        file.flush()
    finally:
        lock.release()


class Popen(_subprocess.Popen):
    """Starts a child with the cleaned child environment."""

    def __init__(self, args, *pargs, session_id=None, session_env=None,
                 session_elevated=None, session_desktop=None, **kwargs):
        if session_id is not None and not is_windows():
            raise NotImplementedError(
                f"Parameter 'session_id' not supported on {_platform_name()!r}")
        for name, value in (("session_env", session_env),
                            ("session_elevated", session_elevated),
                            ("session_desktop", session_desktop)):
            if value is not None and session_id is None:
                raise ValueError(f"Parameter '{name}' requires 'session_id' to be set")
        pargs = list(pargs)
        if len(pargs) > 9:
            pargs[9] = _popen_environment(pargs[9])
        else:
            kwargs["env"] = _popen_environment(kwargs.get("env"))
        super().__init__(args, *pargs, **kwargs)


def drop_privileges(username):
    import sys
    try:
        _drop_privileges(username)
    finally:
        sys.modules[__name__]._sync_os_environ(["HOME"])


def patch_popen():
    """Makes Popen the way every later child of this process is started."""
    if _subprocess.Popen is not Popen:
        _subprocess.Popen = Popen
