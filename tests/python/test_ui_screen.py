"""The newt UI on a real terminal (tmux): each dialog kind with its title,
buttons and help line, masked texts, keyboard answers, the German catalog,
and the refusal of a small terminal."""
import time

import pytest

from ui_screen import TMUX, pane_factory  # noqa: F401 (a fixture)

pytestmark = pytest.mark.skipif(TMUX is None, reason="tmux is not installed")


HELP = "<ESC> Cancel | <F12> OK | <Tab> move cursor | <Space> select"


def help_line(shown):
    """The help line: the bottom line of the screen."""
    return [line for line in shown.splitlines() if line.strip()][-1].rstrip()


def assert_help(shown, expected, cols=80):
    """The help line is the expected one with whole items dropped from the
    right until it fits the screen (the last column stays free)."""
    fitted = expected
    while len(fitted) > cols - 1 and " | " in fitted:
        fitted = fitted[:fitted.rfind(" | ")]
    assert help_line(shown) == fitted


@pytest.mark.parametrize("key,answer", [("F12", True), ("Escape", False)])
def test_yesno_masks_the_text_but_not_the_title(pane_factory, key, answer):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        ui.addConfidentialString("s3cret")
        result = ui.yesno("Use s3cret now? s3cret", title="Title s3cret")
        ui.exit()
        done([type(ui).__name__, result])
    """)
    shown = pane.wait_for("Title s3cret")
    assert "Use *** confidential *** now?" in shown
    assert "s3cret now" not in shown
    assert_help(shown, HELP + " | <Up/Down> scroll text")
    line = next(l for l in shown.splitlines() if "Cancel" in l and "OK" in l and "<" not in l)
    assert line.index("Cancel") < line.index("OK")
    pane.keys(key)
    assert pane.result() == ["SnackUI", answer]


def test_yesno_buttons_answer_with_tab_and_enter(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        result = ui.yesno("Go?", okLabel="Yes", cancelLabel="No")
        ui.exit()
        done(result)
    """)
    pane.wait_for("<ESC> No | <F12> Yes")
    # The text box scrolls, so it takes the first Tab; Cancel comes first.
    pane.keys("Tab")
    pane.keys("Enter")
    assert pane.result() is False


def test_get_value_with_password_shows_asterisks(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        ui.addConfidentialString("hunter2")
        result = ui.getValue(title="Password", password=True, text="Old: hunter2")
        ui.exit()
        done(result)
    """)
    shown = pane.wait_for("Password")
    assert "Old: *** confidential ***" in shown
    pane.keys("Tab")  # the text box scrolls, so it has the focus first
    pane.type("hunter2")
    shown = pane.wait_for("*******")
    assert "hunter2" not in shown
    pane.keys("F12")
    assert pane.result() == "hunter2"


def test_get_value_cancelled_and_default_kept(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        first = ui.getValue(default="preset")
        second = ui.getValue(default="preset", title="Second")
        ui.exit()
        done([first, second])
    """)
    shown = pane.wait_for("Please type text")
    assert "preset" in shown
    assert_help(shown, HELP)
    pane.keys("Escape")
    pane.wait_for("Second")
    pane.type("!")
    pane.keys("F12")
    assert pane.result() == [None, "preset!"]


def test_get_selection_check_and_radio(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        entries = [{"name": "alpha"}, {"name": "beta", "selected": True}, {"name": "gamma"}]
        checked = ui.getSelection(entries, text="Pick s3cret", title="Products")
        radio = ui.getSelection(
            [{"name": "one"}, {"name": "two", "selected": True}, {"name": "three", "selected": True}],
            radio=True)
        ui.exit()
        done([checked, radio])
    """)
    shown = pane.wait_for("Products")
    assert "[ ] alpha" in shown and "[*] beta" in shown
    pane.keys("Tab")  # from the text box to the list
    pane.keys("Space")  # ticks alpha, where the list starts
    pane.wait_for("[*] alpha")
    pane.keys("F12")
    shown = pane.wait_for("Please select")
    pane.keys("Down")
    pane.keys("F12")
    assert pane.result() == [["alpha", "beta"], ["three"]]


def test_get_values_fills_entries(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        entries = [
            {"name": "Hostname", "value": "pc1"},
            {"name": "Servers", "value": ["a", "b"], "multivalue": True},
            {"name": "Password", "value": "", "password": True},
        ]
        result = ui.getValues(entries, text="Network")
        ui.exit()
        done([result is entries, entries])
    """)
    shown = pane.wait_for("Please fill in")
    assert "a, b" in shown and "Hostname" in shown
    pane.keys("Tab")  # from the text box to the first entry
    pane.type("x")
    pane.keys("Tab")
    pane.type(", c")
    pane.keys("Tab")
    pane.type("pw")
    pane.wait_for("**")
    pane.keys("F12")
    same, entries = pane.result()
    assert same
    assert [e["value"] for e in entries] == ["pc1x", ["a", "b", "c"], "pw"]


def test_show_error_and_timed_message(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        ui.setConfidentialStrings(["topsecret"])
        closed = ui.showError("Failed with topsecret")
        timed = ui.showMessage("Wait a moment", seconds=1)
        ui.exit()
        done([closed, timed])
    """)
    shown = pane.wait_for("An error occurred")
    assert "Failed with *** confidential ***" in shown
    assert_help(shown, "<F12> OK | <Space> select | <Up/Down> scroll text")
    assert "Cancel" not in shown
    pane.keys("Tab")  # the scrolling text box has the focus first
    pane.keys("Enter")
    shown = pane.wait_for("Wait a moment")
    assert "│ OK │" not in shown
    assert pane.result() == ["OK", None]


def test_boxes_root_text_and_progress(pane_factory):
    pane = pane_factory("""
        import time
        ui = zorv.UIFactory()
        ui.addConfidentialString("k3y")
        ui.drawRootText(2, 1, "Root k3y text")
        box = ui.createMessageBox(title="Log k3y", height=6)
        for i in range(10):
            box.addText("line %d\\n" % i)
        progress = ui.createProgressBox(title="Copying", total=100, width=40, height=8)
        subject = zorv.ProgressSubject("copy")
        subject.attachObserver(progress)
        subject.setEnd(200)
        subject.setState(50)
        wait_go()
        # Lines for the covered message box appear once the progress box goes.
        box.addText("key is k3y\\n")
        progress.hide()
        done(progress.getState())
        time.sleep(20)
    """)
    shown = pane.wait_for("Copying")
    assert "Root *** confidential *** text" in shown
    assert " 25%" in shown
    pane.go()
    assert pane.result() == 50
    shown = pane.wait_for("key is *** confidential ***")
    assert "Log k3y" in shown and "Copying" not in shown
    assert "line 9" in shown and "line 4" not in shown


def test_box_attached_by_cpp_and_script_is_one_observer(pane_factory):
    pane = pane_factory("""
        import time
        ui = zorv.UIFactory()
        box = ui.createCopyDualProgressBox(title="Files", height=12)
        current = zorv.ProgressSubject("current")
        box.setCurrentProgressSubject(current)  # attached by C++
        current.attachObserver(box)  # and again by the script: still one observer
        current.setMessage("first.bin")
        current.detachObserver(box)
        current.setMessage("second.bin")
        done("drawn")
        time.sleep(20)
    """)
    pane.result()
    shown = pane.wait_for("first.bin")
    assert shown.count("first.bin") == 1, shown
    assert "second.bin" not in shown


def test_message_box_keeps_the_last_lines(pane_factory):
    pane = pane_factory("""
        import time
        ui = zorv.UIFactory()
        box = ui.createMessageBox(title="Log", height=5)
        for i in range(12):
            box.addText("line %02d\\n" % i)
        done("drawn")
        time.sleep(20)
    """)
    pane.result()
    shown = pane.wait_for("line 11")
    # Five lines: the last four and the empty one after the final line feed.
    assert "line 08" in shown and "line 07" not in shown, shown


def test_german_catalog(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        result = ui.yesno("Weiter?")
        ui.exit()
        done(result)
    """, env={"LANGUAGE": "de"})
    shown = pane.wait_for("Frage")
    assert "Abbrechen" in shown
    assert_help(shown, "<ESC> Abbrechen | <F12> OK | <Tab> Cursor bewegen | <Leertaste> auswählen"
                " | <Auf/Ab> Text blättern")
    pane.keys("F12")
    assert pane.result() is True


@pytest.mark.parametrize("cols,rows", [(39, 30), (80, 23)])
def test_small_terminal_falls_back_to_the_do_nothing_ui(pane_factory, cols, rows):
    pane = pane_factory("""
        try:
            zorv.SnackUI()
            message = None
        except RuntimeError as e:
            message = str(e)
        print(message)
        ui = zorv.UIFactory()
        entries = [{"name": "a", "value": "1"}]
        done([message, type(ui).__name__, ui.yesno("x"), ui.getValue(), ui.getSelection(entries),
              ui.getValues(entries)])
    """, cols=cols, rows=rows)
    message, kind, *answers = pane.result()
    assert message == "Display to small (at least 24 lines by 40 columns needed)"
    assert kind == "UI"
    assert answers == [True, None, [], [{"name": "a", "value": "1"}]]
    assert message in pane.screen(joined=True).replace("\n", "")


def test_worker_lines_never_wait_for_a_dialog(pane_factory):
    pane = pane_factory("""
        import threading, time
        ui = zorv.UIFactory()
        box = ui.getMessageBox()
        box.addText("before\\n")
        worker_done = []
        kept = []

        def worker():
            wait_go()
            start = time.monotonic()
            # As the boot hook does: the current box, and a new progress box.
            ui.getMessageBox().addText("from worker\\n")
            progress = ui.createProgressBox(title="Worker progress", width=30, height=6)
            progress.setState(10)
            worker_done.append(time.monotonic() - start)
            kept.append(progress)

        thread = threading.Thread(target=worker)
        thread.start()
        answer = ui.yesno("Hold on", title="Busy")
        thread.join()
        done([answer, worker_done])
        time.sleep(20)
    """)
    pane.wait_for("Busy")
    pane.go()
    time.sleep(1)  # the worker has added its line by now, the dialog still runs
    shown = pane.screen()
    assert "Busy" in shown and "from worker" not in shown
    pane.keys("F12")
    answer, worker_done = pane.result()
    assert answer is True
    assert len(worker_done) == 1 and worker_done[0] < 1
    shown = pane.wait_for("Worker progress")
    assert "Busy" not in shown and " 10%" in shown
    assert "before" in shown and "from worker" in shown, shown


def test_window_size_change_redraws_the_dialog(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        result = ui.yesno("Still here?", title="Resize")
        ui.exit()
        done(result)
    """)
    pane.wait_for("Resize")
    pane.tmux("resize-window", "-t", "0", "-x", "100", "-y", "30")
    time.sleep(0.5)
    pane.wait_for("Still here?")
    pane.keys("Escape")
    assert pane.result() is False


def test_help_line_follows_the_newest_dialog_after_many(pane_factory):
    # newt itself stops taking help lines after 20.
    pane = pane_factory("""
        ui = zorv.UIFactory()
        for i in range(25):
            ui.createMessageBox(title="box %d" % i)
        result = ui.yesno("Last", title="Question 25")
        ui.exit()
        done(result)
    """)
    shown = pane.wait_for("Question 25")
    assert_help(shown, HELP + " | <Up/Down> scroll text")
    pane.keys("F12")
    assert pane.result() is True
