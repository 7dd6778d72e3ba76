import pytest

import zorv


def test_text_and_debug_forms():
    assert str(zorv.ZorvError()) == "Zorv error"
    assert str(zorv.ZorvError("disk full")) == "Zorv error: disk full"
    assert repr(zorv.ZorvError("disk full")) == '<ZorvError("disk full")>'
    assert str(zorv.ZorvError(5)) == "Zorv error: 5"
    assert str(zorv.BackendUnableToConnectError("no route")) == "Backend I/O error: no route"
    e = zorv.ZorvProductOrderingError("loop", ["a", "b"])
    assert str(e) == "A condition for ordering cannot be fulfilled: loop (['a', 'b'])"
    assert repr(zorv.ZorvProductOrderingError("m", [1, 2])) == '<ZorvProductOrderingError("m", [1, 2])>'
    assert str(zorv.CanceledException("Canceled")) == "Canceled"


def test_catch_relations():
    assert zorv.BackendAuthenticationError is zorv.ZorvServiceAuthenticationError
    assert zorv.BackendPermissionDeniedError is zorv.ZorvServicePermissionError
    assert issubclass(zorv.ZorvServiceTimeoutError, zorv.ZorvServiceConnectionError)
    assert not issubclass(zorv.BackendIOError, zorv.BackendError)
    assert not issubclass(zorv.CanceledException, zorv.ZorvError)
    assert issubclass(zorv.CommandNotFoundException, RuntimeError)
    u = zorv.ZorvServiceUnavailableError("busy", 503, "body", 1.5)
    assert (u.status_code, u.content, u.until) == (503, "body", 1.5)
