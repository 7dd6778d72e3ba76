"""The text UI as scripts see it, without a terminal: class names and
hierarchy, the do-nothing UI's answers, coercion of arguments, confidential
strings, and boxes as observers of subjects."""
import pytest

import zorv


def test_class_hierarchy():
    assert issubclass(zorv.SnackUI, zorv.UI)
    for box in (zorv.ProgressBox, zorv.DualProgressBox, zorv.SnackMessageBox):
        assert issubclass(box, zorv.MessageBox)
    assert issubclass(zorv.CopyProgressBox, zorv.ProgressBox)
    assert issubclass(zorv.CopyDualProgressBox, zorv.DualProgressBox)
    assert issubclass(zorv.SnackProgressBox, zorv.SnackMessageBox)
    assert issubclass(zorv.SnackProgressBox, zorv.ProgressBox)
    assert issubclass(zorv.SnackCopyProgressBox, zorv.SnackProgressBox)
    assert issubclass(zorv.SnackDualProgressBox, zorv.DualProgressBox)
    assert issubclass(zorv.SnackCopyDualProgressBox, zorv.SnackDualProgressBox)
    assert zorv.encoding == "utf-8"


def test_factory_without_terminal():
    assert type(zorv.UIFactory()) is zorv.UI
    assert type(zorv.UIFactory("dummy")) is zorv.UI
    assert type(zorv.UIFactory(type="UI")) is zorv.UI
    with pytest.raises(RuntimeError):
        zorv.UIFactory("SnackUI")
    with pytest.raises(RuntimeError):
        zorv.SnackUI()


def test_do_nothing_ui_answers():
    ui = zorv.UI()
    entries = [{"name": "a", "value": "1"}]
    assert ui.getScreen() is None
    assert (ui.getWidth(), ui.getHeight()) == (0, 0)
    assert ui.yesno("sure?") is True
    assert ui.getValue(title="x") is None
    assert ui.getSelection(entries) == []
    assert ui.getValues(entries) == [{"name": "a", "value": "1"}]
    assert ui.showError("boom") is None
    assert ui.showMessage("hi", seconds=0) is None
    assert ui.drawRootText(text="x") is None
    assert type(ui.getMessageBox()) is zorv.MessageBox
    assert ui.getMessageBox() is not ui.getMessageBox()
    expected = [
        (ui.createProgressBox, zorv.ProgressBox),
        (ui.createCopyProgressBox, zorv.CopyProgressBox),
        (ui.createDualProgressBox, zorv.DualProgressBox),
        (ui.createCopyDualProgressBox, zorv.CopyDualProgressBox),
        (ui.createMessageBox, zorv.MessageBox),
    ]
    for create, cls in expected:
        box = create(title="t", text="x")
        assert type(box) is cls
        box.show()
        box.setText("a")
        box.addText("b")
        box.hide()
    assert ui.createProgressBox().getState() is None


def test_arguments_are_coerced():
    ui = zorv.UI()
    assert ui.yesno(1, width="10", height=5.7) is True
    with pytest.raises(ValueError, match="Bad int value 'wide'"):
        ui.yesno("x", width="wide")
    with pytest.raises(ValueError, match="Bad int value"):
        ui.createProgressBox(total="lots")


def test_confidential_strings():
    ui = zorv.UI()
    ui.setConfidentialStrings(["a", "b", "a"])
    ui.addConfidentialString("c")
    with pytest.raises(ValueError, match="^Cannot use empty string as confidential string$"):
        ui.addConfidentialString("")


def test_boxes_observe_subjects():
    subject = zorv.ProgressSubject("copy")
    box = zorv.UI().createCopyProgressBox()
    subject.attachObserver(box)
    subject.setMessage("file")
    subject.setEnd(10)
    subject.setState(5)
    box.messageChanged(subject, "by hand")
    box.progressChanged(subject, 3, 30.0, 1.0, 2, 100)
    box.endChanged(subject, 10)
    dual = zorv.UI().createDualProgressBox()
    dual.setOverallProgressSubject(subject)
    dual.setCurrentProgressSubject(zorv.ProgressSubject("current"))
    subject.setState(7)
    assert dual.getState() is None
