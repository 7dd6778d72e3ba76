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


def test_cpp_errors_reach_python_as_same_classes():
    with pytest.raises(zorv.ZorvServiceConnectionError) as got:
        zorv._errors.raise_service("ZorvServiceTimeoutError", "slow", 504, "body")
    assert type(got.value) is zorv.ZorvServiceTimeoutError
    assert (got.value.message, got.value.status_code, got.value.content) == ("slow", 504, "body")
    assert str(got.value) == "Zorv service timeout error: slow"
    with pytest.raises(zorv.CanceledException):
        zorv._errors.raise_("CanceledException", "Canceled")
    with pytest.raises(KeyError):
        zorv._errors.raise_("KeyError", "k")
    with pytest.raises(zorv.CommandNotFoundException):
        zorv._errors.raise_("CommandNotFoundException", "Command 'x' not found in PATH")


@pytest.mark.parametrize("error, seen", [
    (zorv.BackendIOError("x"), ("BackendIOError", "x")),
    (zorv.ZorvServiceUnavailableError("busy", 503, None, 2.0), ("ZorvServiceUnavailableError", "busy")),
    (ValueError("bad"), ("ValueError", "bad")),
    (FileNotFoundError(2, "No such file or directory", "/x"), ("OSError", "No such file or directory")),
])
def test_python_errors_reach_cpp_and_come_back_unchanged(error, seen):
    def fail():
        raise error
    assert zorv._errors.call(fail, False) == seen
    with pytest.raises(type(error)) as got:
        zorv._errors.call(fail, True)
    assert got.value is error


def test_script_subclass_maps_to_nearest_known_class():
    class MyError(zorv.BackendMissingDataError):
        pass

    def fail():
        raise MyError("gone")
    assert zorv._errors.call(fail, False) == ("BackendMissingDataError", "gone")
