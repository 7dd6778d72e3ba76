import pytest

import zorv


class Recorder(zorv.SubjectsObserver):
    # Deliberately does not call the base constructor, as scripts often do.
    def __init__(self):
        self.calls = []

    def messageChanged(self, subject, message):
        self.calls.append(("messageChanged", subject, message))

    def selectedIndexesChanged(self, subject, selectedIndexes):
        self.calls.append(("selectedIndexesChanged", subject, selectedIndexes))

    def choicesChanged(self, subject, choices):
        self.calls.append(("choicesChanged", subject, choices))

    def progressChanged(self, subject, state, percent, timeSpend, timeLeft, speed):
        self.calls.append(("progressChanged", subject, state, percent))

    def endChanged(self, subject, end):
        self.calls.append(("endChanged", subject, end))

    def names(self):
        return [c[0] for c in self.calls]


def test_observer_subclass_gets_each_call_with_the_subject_itself():
    progress = zorv.ProgressSubject("copy_progress", "t", "Copy")
    choice = zorv.ChoiceSubject("c")
    observer = Recorder()
    progress.attachObserver(observer)
    choice.attachObserver(observer)
    progress.setMessage("copying", 3)
    progress.setEnd(200)
    progress.setState(50)
    choice.setChoices(["a", "b"])
    choice.setSelectedIndexes([1])
    assert [(c[0],) + c[2:] for c in observer.calls] == [
        ("messageChanged", "copying"),
        ("progressChanged", 0, 0),
        ("endChanged", 200),
        ("progressChanged", 50, 25.0),
        ("choicesChanged", ["a", "b"]),
        ("selectedIndexesChanged", [1]),
    ]
    assert all(c[1] is progress for c in observer.calls[:4])
    assert all(c[1] is choice for c in observer.calls[4:])


def test_observer_interfaces_do_nothing_by_default():
    subject = zorv.ProgressSubject("p")
    for observer in (zorv.ProgressObserver(), zorv.SubjectsObserver()):
        subject.attachObserver(observer)
    subject.setEnd(10)
    subject.setState(5)
    subject.setMessage("m")
    assert issubclass(zorv.SubjectsObserver, zorv.ChoiceObserver)
    assert issubclass(zorv.SubjectsObserver, zorv.ProgressObserver)
    assert issubclass(zorv.ProgressObserver, zorv.MessageObserver)


def test_observer_missing_an_operation_fails_in_the_setter():
    class OnlyMessages(zorv.MessageObserver):
        pass

    subject = zorv.ProgressSubject("p")
    subject.attachObserver(OnlyMessages())
    with pytest.raises(AttributeError, match="progressChanged"):
        subject.setEnd(3)
    assert subject.getEnd() == 3


def test_observer_error_leaves_the_setter_as_the_same_object():
    failure = KeyError("observer failed")

    class Failing(zorv.MessageObserver):
        def messageChanged(self, subject, message):
            raise failure

    later = Recorder()
    subject = zorv.MessageSubject("m")
    subject.attachObserver(Failing())
    subject.attachObserver(later)
    with pytest.raises(KeyError) as caught:
        subject.setMessage("new", 2)
    assert caught.value is failure
    assert subject.getMessage() == "new"
    assert later.calls == []


def test_same_observer_twice_is_notified_once_and_detached_once():
    subject = zorv.MessageSubject("m")
    observer = Recorder()
    subject.attachObserver(observer)
    subject.attachObserver(observer)
    subject.setMessage("one")
    subject.detachObserver(observer)
    subject.setMessage("two")
    subject.detachObserver(observer)
    assert observer.names() == ["messageChanged"]


def test_observers_changing_the_list_during_a_notification():
    subject = zorv.MessageSubject("m")
    late = Recorder()
    second = Recorder()

    class Changer(zorv.MessageObserver):
        def messageChanged(self, s, message):
            s.detachObserver(self)
            s.detachObserver(second)
            s.attachObserver(late)

    subject.attachObserver(Changer())
    subject.attachObserver(second)
    subject.setMessage("first")
    subject.setMessage("again")
    assert [c[2] for c in second.calls] == ["first"]
    assert [c[2] for c in late.calls] == ["again"]


def test_construction_options_and_coercion():
    assert zorv.MessageSubject("m", message="hello", severity="4").getSeverity() == 4
    assert zorv.MessageSubject(5, 6, 7).serializable() == {
        "id": "5", "type": "6", "title": "7", "class": "MessageSubject",
        "message": "", "severity": 0}
    for cls in (zorv.ChoiceSubject, zorv.ProgressSubject, zorv.ProgressSubjectProxy):
        assert cls("x", message="hello", unknown=1).getMessage() == ""
    assert zorv.ProgressSubject("p", end=-5).getEnd() == 0
    assert zorv.ProgressSubject("p", end="12", state=50).getState() == 50  # taken unchanged
    choice = zorv.ChoiceSubject("c", choices=("a", 2), selectedIndexes=[7], multiValue="no")
    assert choice.getChoices() == ["a", "2"]
    assert choice.getSelectedIndexes() == [7]
    assert choice.getMultiValue() is False


def test_fresh_progress_subject_serializable_and_text_form():
    p = zorv.ProgressSubject("p1")
    assert p.serializable() == {
        "id": "p1", "type": "", "title": "", "class": "ProgressSubject", "message": "",
        "severity": 0, "end": 0, "state": 0, "percent": 0, "timeSpend": 0,
        "timeLeft": 0, "speed": 0}
    assert str(p) == "<ProgressSubject type: , id: p1>"
    assert repr(zorv.ChoiceSubjectProxy("x", "product_sync")) == \
        "<ChoiceSubjectProxy type: product_sync, id: x>"


def test_script_subclass_reports_its_own_class_name():
    class ProductSubject(zorv.ProgressSubject):
        def __init__(self, product):
            super().__init__(product, "product_sync")
            self.product = product

    s = ProductSubject("firefox")
    assert s.getClass() == "ProductSubject"
    assert s.serializable()["class"] == "ProductSubject"
    assert str(s) == "<ProductSubject type: product_sync, id: firefox>"
    observer = Recorder()
    s.attachObserver(observer)
    s.setMessage("x")
    assert observer.calls[0][1] is s and observer.calls[0][1].product == "firefox"


def test_bad_values_raise_before_anything_is_stored():
    p = zorv.ProgressSubject("p", end=10)
    observer = Recorder()
    p.attachObserver(observer)
    with pytest.raises(ValueError, match=r"^Bad int value 'abc': "):
        p.setState("abc")
    with pytest.raises(ValueError, match=r"^Bad int value 'None': "):
        p.addToState(None)
    assert p.getState() == 0
    p.setState(" 7 ")
    assert p.getState() == 7
    p.setState(9.9)
    assert p.getState() == 9
    c = zorv.ChoiceSubject("c")
    c.setChoices(["a", "b"])
    c.attachObserver(observer)
    observer.calls.clear()
    with pytest.raises(ValueError):
        c.setSelectedIndexes([1, "x"])
    assert c.getSelectedIndexes() == []
    assert observer.calls == []


def test_selection_and_callbacks():
    c = zorv.ChoiceSubject("c")
    c.setChoices(["a", "b", "c"])
    c.setSelectedIndexes([5, -1, 1, 1])
    assert c.getSelectedIndexes() == [1]
    ran = []
    c.setCallbacks([lambda s: ran.append(("first", s)), lambda s: ran.append(("second", s))])
    c.setSelectedIndexes([2])
    c.selectChoice()
    assert ran == []
    c.setSelectedIndexes([0, 1])
    c.selectChoice()
    assert [(name, s is c) for name, s in ran] == [("first", True), ("second", True)]
    single = []
    c.setCallbacks(lambda s: single.append(s))  # one callable becomes a list of one
    c.setSelectedIndexes(0)
    c.selectChoice()
    assert single == [c]


def test_callback_error_stops_select_choice():
    c = zorv.ChoiceSubject("c")
    c.setChoices(["a", "b"])

    def broken(s):
        raise zorv.BackendIOError("no")

    ran = []
    c.setCallbacks([broken, ran.append])
    c.setSelectedIndexes([0, 1])
    with pytest.raises(zorv.BackendIOError):
        c.selectChoice()
    assert ran == []


def test_proxy_mirrors_and_clamps_to_its_own_end():
    source = zorv.ProgressSubject("source")
    source.setEnd(100)
    proxy = zorv.ProgressSubjectProxy("px")
    observer = Recorder()
    proxy.attachObserver(observer)
    source.attachObserver(proxy)
    source.setState(40)
    assert proxy.getState() == 0
    source.setEnd(100)
    source.setState(60)
    assert (proxy.getEnd(), proxy.getState()) == (100, 60)
    source.setMessage("copying", 5)
    assert (proxy.getMessage(), proxy.getSeverity()) == ("copying", 5)
    assert all(c[1] is proxy for c in observer.calls)
    assert isinstance(proxy, zorv.ChoiceSubject)
    assert isinstance(proxy, zorv.ProgressSubject)
    proxy.setChoices(["a"])
    proxy.reset()
    assert proxy.getChoices() == ["a"] and proxy.getMessage() == ""
    assert "choices" not in proxy.serializable()


def test_script_derived_proxy_is_called_through_its_overrides():
    class Counting(zorv.MessageSubjectProxy):
        seen = 0

        def progressChanged(self, subject, state, percent, timeSpend, timeLeft, speed):
            Counting.seen += 1
            super().progressChanged(subject, state, percent, timeSpend, timeLeft, speed)

    source = zorv.ProgressSubject("s", end=10)
    proxy = Counting("p", end=10)
    source.attachObserver(proxy)
    source.attachObserver(proxy)
    source.setState(4)
    assert Counting.seen == 1
    assert proxy.getState() == 4
    source.detachObserver(proxy)
    source.setState(5)
    assert Counting.seen == 1


def test_subjects_observer_keeps_its_list():
    a = zorv.MessageSubject("a")
    b = zorv.MessageSubject("b")
    changes = []

    class Watcher(zorv.SubjectsObserver):
        def subjectsChanged(self, subjects):
            changes.append([s.getId() for s in subjects])

        def messageChanged(self, subject, message):
            changes.append(message)

    w = Watcher()
    w.setSubjects([a])
    w.addSubject(b)
    w.addSubject(b)
    w.removeSubject(a)
    a.setMessage("gone")
    b.setMessage("here")
    assert changes == [["a"], ["a", "b"], ["a", "b"], ["b"], "here"]
    assert w.getSubjects() == [b]
