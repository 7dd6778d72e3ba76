import threading

import zorv


def test_terminal_session_from_a_script():
    got = []
    arrived = threading.Condition()

    def send(message):
        with arrived:
            got.append(message)
            arrived.notify_all()

    def wait_for(cls):
        with arrived:
            assert arrived.wait_for(lambda: any(isinstance(m, cls) for m in got), timeout=10)
            return next(m for m in got if isinstance(m, cls))

    open_request = zorv.TerminalOpenRequestMessage(sender="user:a", channel="host:x", terminal_id="py1",
                                                   shell="/bin/cat", rows=500)
    zorv.process_terminal_message(open_request, send)
    event = wait_for(zorv.TerminalOpenEventMessage)
    assert (event.rows, event.cols, event.ref_id) == (100, 120, open_request.id)
    assert zorv.terminal_ids() == ["py1"]
    zorv.stop_running_terminals()
    wait_for(zorv.TerminalCloseEventMessage)
    assert zorv.terminal_ids() == []

    zorv.process_terminal_message(
        zorv.TerminalDataWriteMessage(sender="user:a", channel="host:x", terminal_id="nope", data=b"x"), send)
    error = wait_for(zorv.TerminalErrorMessage)
    assert error.error.message == "Failed to create new terminal: Terminal nope not found"
