import asyncio
import os
import threading

import pytest

import zorv


def request(terminal_id, **fields):
    return zorv.TerminalOpenRequestMessage(sender="user:a", channel="host:x", terminal_id=terminal_id,
                                           **fields)


class Received:
    """Records sent by sessions, from any thread."""

    def __init__(self):
        self.got = []
        self.arrived = threading.Condition()

    def add(self, message):
        with self.arrived:
            self.got.append(message)
            self.arrived.notify_all()

    def wait_for(self, cls, timeout=10):
        with self.arrived:
            assert self.arrived.wait_for(lambda: any(isinstance(m, cls) for m in self.got), timeout=timeout)
            return next(m for m in self.got if isinstance(m, cls))

    async def arrival(self, cls, timeout=10):
        """wait_for without blocking the event loop the sends run on."""
        for _ in range(int(timeout / 0.02)):
            with self.arrived:
                found = [m for m in self.got if isinstance(m, cls)]
            if found:
                return found[0]
            await asyncio.sleep(0.02)
        pytest.fail(f"no {cls.__name__} arrived")


def test_terminal_session_from_a_script_with_a_plain_send():
    received = Received()

    async def main():
        open_request = request("py1", shell="/bin/cat", rows=500)
        await zorv.process_terminal_message(open_request, received.add)
        event = received.wait_for(zorv.TerminalOpenEventMessage)
        assert (event.rows, event.cols, event.ref_id) == (100, 120, open_request.id)
        assert zorv.terminal_ids() == ["py1"] and list(zorv.terminals) == ["py1"]
        await zorv.stop_running_terminals()
        received.wait_for(zorv.TerminalCloseEventMessage)
        assert zorv.terminal_ids() == []

        await zorv.process_terminal_message(
            zorv.TerminalDataWriteMessage(sender="user:a", channel="host:x", terminal_id="nope", data=b"x"),
            received.add)
        error = received.wait_for(zorv.TerminalErrorMessage)
        assert error.error.message == "Failed to create new terminal: Terminal nope not found"

    asyncio.run(main())


def test_asynchronous_send_is_awaited_on_the_loop():
    received = Received()
    loops = []

    async def send(message):
        loops.append(asyncio.get_running_loop())
        await asyncio.sleep(0)
        received.add(message)

    async def main():
        assert asyncio.iscoroutinefunction(zorv.process_messagebus_message)
        await zorv.process_messagebus_message(request("py2", shell="/bin/cat"), send)
        await received.arrival(zorv.TerminalOpenEventMessage)
        await zorv.process_messagebus_message(
            zorv.TerminalDataWriteMessage(sender="user:a", channel="host:x", terminal_id="py2",
                                          data=b"hello\n"), send)
        for _ in range(200):
            if b"hello" in b"".join(m.data for m in received.got if isinstance(m, zorv.TerminalDataReadMessage)):
                break
            await asyncio.sleep(0.05)
        else:
            pytest.fail("no echo came back")
        # Errors go through the same send: the reply is not lost either.
        await zorv.process_messagebus_message(
            zorv.TerminalResizeRequestMessage(sender="user:a", channel="host:x", terminal_id="gone",
                                              rows=10, cols=10), send)
        await received.arrival(zorv.TerminalErrorMessage)
        await zorv.stop_running_terminals()
        await received.arrival(zorv.TerminalCloseEventMessage)
        assert set(loops) == {asyncio.get_running_loop()}

    asyncio.run(main())


def test_terminal_class_registry_and_lock():
    received = Received()

    async def main():
        terminal = zorv.Terminal(request("py3", shell="/bin/cat", rows=0, cols=400), received.add)
        assert (terminal.terminal_id, terminal.rows, terminal.cols) == ("py3", 30, 300)
        assert "py3" not in zorv.terminals
        zorv.terminals["py3"] = terminal
        assert zorv.terminals["py3"] == terminal
        await terminal.start()
        received.wait_for(zorv.TerminalOpenEventMessage)
        assert terminal.get_cwd() == os.path.expanduser("~")
        await terminal.set_size(rows=1000, cols=5)
        assert (terminal.rows, terminal.cols) == (100, 5)
        with zorv.terminals_lock:
            assert zorv.terminals_lock.locked()
        await terminal.close()
        received.wait_for(zorv.TerminalCloseEventMessage)
        assert "py3" not in zorv.terminals
        with pytest.raises(KeyError):
            zorv.terminals["py3"]

    asyncio.run(main())


def test_start_pty_handles():
    pid, read, write, set_size, stop = zorv.start_pty("/bin/sh -c 'read line; echo got:$line'", cwd="/")
    assert pid > 0
    assert write(b"abc\n") == 4
    set_size(40, 100)
    out = b""
    while b"got:abc" not in out:
        piece = read(1024)
        if not piece:
            break
        out += piece
    assert b"got:abc" in out
    stop()
    with pytest.raises(RuntimeError, match="^Failed to start pty with shell '/nonexistent/shell'"):
        zorv.start_pty("/nonexistent/shell")


def in_thread(function):
    """function() run on another thread; its result, or the error it raised."""
    result = []

    def run():
        try:
            result.append(function())
        except Exception as error:  # handed to the caller
            result.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join(10)
    assert not thread.is_alive()
    return result[0]


def test_terminals_lock_behaves_as_a_plain_lock():
    lock = zorv.terminals_lock
    another = type(lock)()  # stands for the same registry lock
    assert not lock.locked() and not another.locked()
    assert lock.acquire() is True
    try:
        # Failed acquires, from this thread and from another, change nothing.
        assert lock.acquire(False) is False
        assert lock.acquire(True, 0.05) is False
        assert in_thread(lambda: lock.acquire(False)) is False
        assert in_thread(lambda: another.acquire(timeout=0.05)) is False
        assert lock.locked() and another.locked() and in_thread(lock.locked)
        # The registry lock belongs to the thread that took it.
        error = in_thread(lock.release)
        assert isinstance(error, RuntimeError)
        assert str(error) == "The terminal registry lock can only be released by the thread that acquired it"
        assert lock.locked()
        with pytest.raises(RuntimeError, match="^The terminal registry lock is held by this thread already: "
                                               "acquiring it again would wait for ever$"):
            lock.acquire()
    finally:
        lock.release()
    assert not lock.locked() and not another.locked()
    # The registry answers again, and the lock can be taken from elsewhere.
    assert zorv.terminal_ids() == []
    assert in_thread(lambda: (another.acquire(False), another.locked(), another.release())) == (True, True, None)
    with pytest.raises(RuntimeError, match="^release unlocked lock$"):
        lock.release()
    with lock:
        assert another.locked()
    assert not lock.locked()


@pytest.mark.parametrize("args, message", [
    ((False, 1.0), "can't specify a timeout for a non-blocking call"),
    ((True, -2.0), "timeout value must be positive"),
])
def test_terminals_lock_refuses_arguments_as_threading_lock_does(args, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        zorv.terminals_lock.acquire(*args)
    with pytest.raises(ValueError, match=f"^{message}$"):
        threading.Lock().acquire(*args)
    assert not zorv.terminals_lock.locked()
