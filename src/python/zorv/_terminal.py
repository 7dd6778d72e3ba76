# Terminal sessions on a pseudo-terminal (start_pty, Terminal) over the native core.
# Run by src/python/bind_terminal.cc as the package is imported; names used here but not
# defined are put into its namespace by that file.

import atexit as _atexit
import collections.abc as _abc
import inspect as _inspect
import sys as _sys

# How long a session thread waits for an asynchronous send to complete.
_SEND_TIMEOUT = 60.0


async def _await(awaitable):
    return await awaitable


def _sender(send_message, loop):
    """The send function as the session threads call it: a plain callable is
    called; an awaitable it returns is awaited on `loop` and waited for, so
    that records leave in the order the session sends them."""
    def send(message):
        result = send_message(message)
        if not _inspect.isawaitable(result):
            return
        if loop is None or loop.is_closed():
            result.close() if _inspect.iscoroutine(result) else None
            raise RuntimeError("No event loop to await the send function on")
        if _running_loop() is loop:
            loop.create_task(_await(result))
            return
        import asyncio
        asyncio.run_coroutine_threadsafe(_await(result), loop).result(_SEND_TIMEOUT)
    return send


def _running_loop():
    # asyncio is imported on first use only (it is slow to import): without
    # it no event loop can be running.
    asyncio = _sys.modules.get("asyncio")
    if asyncio is None:
        return None
    try:
        return asyncio.get_running_loop()
    except RuntimeError:
        return None


async def _in_worker(function, *args):
    import asyncio
    return await asyncio.get_running_loop().run_in_executor(None, function, *args)


def start_pty(shell, rows=DEFAULT_ROWS, cols=DEFAULT_COLUMNS, cwd=None, env=None):
    """Starts `shell` on a new pseudo-terminal; returns (pid, read, write,
    set_size, stop)."""
    pty = _start_pty(shell, rows or 0, cols or 0, cwd, env)
    return pty.pid, pty.read, pty.write, pty.set_size, pty.stop


class Terminal:
    """One remote terminal session. Build it on the event loop that runs it;
    start, reuse, set_size, process_message and close are coroutines."""

    default_rows = 30
    default_cols = 120
    max_rows = 100
    max_cols = 300
    pty_reader_block_size = 16384
    idle_timeout = 28800
    fork_delay = 0.0

    def __init__(self, terminal_open_request, send_message, sender=CONNECTION_USER_CHANNEL,
                 back_channel=None, default_shell=None):
        self._session = _create_terminal(terminal_open_request,
                                         _sender(send_message, _running_loop()), sender,
                                         back_channel, default_shell)

    @classmethod
    def _of(cls, session):
        terminal = cls.__new__(cls)
        terminal._session = session
        return terminal

    @property
    def terminal_id(self):
        return self._session.terminal_id

    @property
    def rows(self):
        return self._session.rows

    @property
    def cols(self):
        return self._session.cols

    def get_cwd(self):
        return self._session.get_cwd()

    async def start(self):
        await _in_worker(self._session.start)

    async def reuse(self, terminal_open_request):
        await _in_worker(self._session.reuse, terminal_open_request)

    async def set_size(self, rows=None, cols=None):
        await _in_worker(self._session.set_size, rows, cols)

    async def process_message(self, message):
        await _in_worker(self._session.process_message, message)

    async def close(self, message=None, use_terminals_lock=True):
        await _in_worker(self._session.close, message, use_terminals_lock)

    def __eq__(self, other):
        return isinstance(other, Terminal) and self._session.same(other._session)

    def __hash__(self):
        return hash(self._session.key)

    def __repr__(self):
        return f"<Terminal {self.terminal_id!r}>"


class _Terminals(_abc.MutableMapping):
    """The registry of running sessions: terminal id to Terminal."""

    def __getitem__(self, terminal_id):
        session = _find_terminal(terminal_id)
        if session is None:
            raise KeyError(terminal_id)
        return Terminal._of(session)

    def __setitem__(self, terminal_id, terminal):
        if terminal.terminal_id != terminal_id:
            raise ValueError(f"Terminal {terminal.terminal_id!r} registered as {terminal_id!r}")
        _add_terminal(terminal._session)

    def __delitem__(self, terminal_id):
        if _find_terminal(terminal_id) is None:
            raise KeyError(terminal_id)
        remove_terminal(terminal_id)

    def __iter__(self):
        return iter(terminal_ids())

    def __len__(self):
        return len(terminal_ids())

    def __repr__(self):
        return repr(dict(self))


terminals = _Terminals()
terminals_lock = _TerminalsLock()


async def process_messagebus_message(message, send_message, *, sender=CONNECTION_USER_CHANNEL,
                                     back_channel=None):
    """Handles any terminal record; failures are answered with a
    TerminalErrorMessage. `send_message` may be a coroutine function."""
    await _in_worker(_dispatch, message, _sender(send_message, _running_loop()), sender,
                     back_channel)


process_terminal_message = process_messagebus_message


async def stop_running_terminals():
    """Closes every registered session."""
    await _in_worker(_stop_running_terminals)


# Sessions still open when the interpreter ends are closed first, and their
# threads waited for, so none of them drops a script object during the end.
_atexit.register(_stop_running_terminals)
