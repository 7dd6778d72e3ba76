"""newt's widget types as setup scripts use them, on a real terminal (tmux).
The same widget script runs against Debian's python3-newt ("snack", newt's
own binding) and against ours in two panes; the screens must match after
every key, and the values read back must be the same. Our own cases then
cover what only this system has: the flow's boxes sharing the screen."""
import textwrap
import time

import pytest

from ui_screen import TMUX, pane_factory  # noqa: F401 (a fixture)

pytestmark = pytest.mark.skipif(TMUX is None, reason="tmux is not installed")

try:
    import snack  # noqa: F401

    HAVE_SNACK = True
except ImportError:
    HAVE_SNACK = False

needs_snack = pytest.mark.skipif(not HAVE_SNACK, reason="python3-newt is not installed")

OURS = "from zorv import SnackScreen, GridForm, Grid, Textbox, Entry, Button, Label, Listbox, " \
       "CheckboxTree, Scale\n"
THEIRS = "from snack import SnackScreen, GridForm, Grid, Textbox, Entry, Button, Label, Listbox, " \
         "CheckboxTree, Scale\n"


def pair(pane_factory, body):
    """The widget script `body` on newt's binding and on ours."""
    body = textwrap.dedent(body)
    return pane_factory(THEIRS + body), pane_factory(OURS + body)


def same_screen(theirs, ours, timeout=10):
    """Both screens once they settle to the same picture."""
    deadline = time.monotonic() + timeout
    while True:
        a, b = theirs.screen(), ours.screen()
        if a == b and a.strip():
            # Settled: still the same a moment later.
            time.sleep(0.2)
            if theirs.screen() == a and ours.screen() == b:
                return a
        if time.monotonic() > deadline:
            assert b == a  # shows the difference
        time.sleep(0.1)


def both(theirs, ours, *keys, text=None):
    for pane in (theirs, ours):
        if text is not None:
            pane.type(text)
        if keys:
            pane.keys(*keys)


FORM = """
screen = SnackScreen()
screen.pushHelpLine("Widget test | <Tab> next")
g = GridForm(screen, "Widgets", 2, 6)
name = Entry(20, "abc")
secret = Entry(12, "", password=1)
lb = Listbox(3, scroll=1)
for i, n in enumerate(["one", "two", "three", "four", "five"]):
    lb.append(n, i)
ct = CheckboxTree(3, scroll=1)
ct.append("alpha", "a")
ct.append("beta", "b", 1)
ct.append("gamma", "g")
ct.append("delta")
sc = Scale(30, 200)
sc.set(50)
g.add(Label("Name:"), 0, 0, anchorLeft=1)
g.add(name, 1, 0, padding=(1, 0, 0, 0))
g.add(Label("Secret:"), 0, 1, anchorLeft=1)
g.add(secret, 1, 1, padding=(1, 0, 0, 0), anchorLeft=1)
g.add(Textbox(24, 2, "A wrapped text box of two lines, and more than that", wrap=1), 0, 2,
      padding=(0, 1, 0, 0))
g.add(lb, 0, 3, padding=(0, 1, 0, 1))
g.add(ct, 1, 3, padding=(2, 1, 0, 1))
g.add(sc, 0, 4, padding=(0, 0, 0, 1))
buttons = Grid(2, 1)
ok = Button("OK")
cancel = Button("Cancel")
buttons.setField(ok, 0, 0, padding=(0, 0, 2, 0))
buttons.setField(cancel, 1, 0)
g.add(buttons, 0, 5, growx=1)
hit = g.runOnce()
screen.drawRootText(0, 0, "after the form")
screen.refresh()
wait_go()
screen.finish()
done({"hit": "ok" if hit is ok else "cancel" if hit is cancel else str(hit),
      "name": name.value(), "secret": secret.value(), "current": lb.current(),
      "selection": ct.getSelection(), "current_tree": ct.getCurrent(),
      "gamma": list(ct.getEntryValue("g"))})
"""


@needs_snack
def test_grid_form_matches_newts_binding_key_by_key(pane_factory):
    theirs, ours = pair(pane_factory, FORM)
    for pane in (theirs, ours):
        pane.wait_for("Widgets")
    first = same_screen(theirs, ours)
    assert "Name:" in first and "abc" in first and "Widget test" in first
    # Typing into the entry, then into the password entry.
    both(theirs, ours, text="xyz")
    assert "abcxyz" in same_screen(theirs, ours)
    both(theirs, ours, "Tab")
    both(theirs, ours, text="pw1")
    assert "***" in same_screen(theirs, ours)
    # The list box: arrows move its cursor and scroll it.
    both(theirs, ours, "Tab")
    both(theirs, ours, "Down", "Down", "Down")
    assert "four" in same_screen(theirs, ours)
    # The checkbox tree: move down and tick with Space.
    both(theirs, ours, "Tab")
    both(theirs, ours, "Down", "Down", "Space", "Up", "Space")
    same_screen(theirs, ours)
    # On to the OK button and press it.
    both(theirs, ours, "Tab")
    same_screen(theirs, ours)
    both(theirs, ours, "Enter")
    last = same_screen(theirs, ours)
    assert "after the form" in last and "Widgets" not in last
    for pane in (theirs, ours):
        pane.go()
    want = theirs.result()
    assert ours.result() == want
    assert want["hit"] == "ok" and want["name"] == "abcxyz" and want["secret"] == "pw1"
    # Space ticks and moves down: gamma is ticked, then unticked again.
    assert want["current"] == 3 and want["selection"] == ["b"]


@needs_snack
@pytest.mark.parametrize("key,want", [("F12", "F12"), ("Escape", "ESC"), ("Enter", "entry")])
def test_run_once_ends_on_hot_keys_and_return_exit(pane_factory, key, want):
    theirs, ours = pair(pane_factory, """
        screen = SnackScreen()
        g = GridForm(screen, "Keys", 1, 2)
        e = Entry(16, "value", returnExit=1)
        g.add(e, 0, 0)
        g.add(Button("Go"), 0, 1, padding=(0, 1, 0, 0))
        g.addHotKey("ESC")
        hit = g.runOnce()
        screen.finish()
        done("entry" if hit is e else hit if isinstance(hit, str) else "button")
    """)
    for pane in (theirs, ours):
        pane.wait_for("Keys")
    same_screen(theirs, ours)
    both(theirs, ours, key)
    assert theirs.result() == want
    assert ours.result() == want


@needs_snack
def test_multiple_listbox_tree_branches_and_setters_match(pane_factory):
    theirs, ours = pair(pane_factory, """
        screen = SnackScreen()
        g = GridForm(screen, "More", 2, 2)
        lb = Listbox(4, multiple=1, border=1, width=14)
        for n in ["red", "green", "blue", "cyan"]:
            lb.append(n, n)
        lb.insert("black", "black", "red")
        lb.setCurrent("blue")
        t = CheckboxTree(5, width=18)
        t.append("fruit", "fruit")
        t.addItem("apple", (0, -1), "apple")
        t.addItem("pear", (0, -1), "pear", 1)
        t.append("nut", "nut")
        t.setEntryValue("nut")
        t.setCurrent("nut")
        g.add(lb, 0, 0)
        g.add(t, 1, 0, padding=(2, 0, 0, 0))
        b = Button("Done")
        g.add(b, 0, 1, padding=(0, 1, 0, 0))
        g.runOnce()
        screen.finish()
        done({"sel": lb.getSelection(), "cur": lb.current(), "tree": t.getSelection(),
              "fruit": list(t.getEntryValue("fruit")), "pear": list(t.getEntryValue("pear"))})
    """)
    for pane in (theirs, ours):
        pane.wait_for("More")
    assert "blue" in same_screen(theirs, ours)
    both(theirs, ours, "Space", "Down", "Space")
    same_screen(theirs, ours)
    both(theirs, ours, "Tab")
    both(theirs, ours, "Home", "Space")
    same_screen(theirs, ours)
    both(theirs, ours, "F12")
    want = theirs.result()
    assert ours.result() == want
    assert sorted(want["sel"]) == ["blue", "cyan"]


def test_the_flows_box_waits_under_a_script_window(pane_factory):
    """A message box written while a script's form is open is drawn once the
    script pops its window; the form's values still read back."""
    pane = pane_factory("""
        import threading
        ui = zorv.UIFactory()
        box = ui.createMessageBox(width=40, height=4, title="Log")
        box.setText("first line")
        screen = ui.getScreen()
        g = zorv.GridForm(screen, "Script form", 1, 2)
        e = zorv.Entry(10, "")
        g.add(e, 0, 0)
        g.add(zorv.Button("OK"), 0, 1)
        g.draw()
        screen.refresh()
        # Another thread writes to the box while the form runs.
        threading.Timer(0.3, lambda: box.addText("\\nfrom a worker")).start()
        hit = g.runOnce()
        wait_go()
        ui.exit()
        done(e.value())
    """)
    shown = pane.wait_for("Script form")
    time.sleep(0.8)
    assert "from a worker" not in pane.screen()
    pane.type("typed")
    pane.keys("Tab", "Enter")
    shown = pane.wait_for("from a worker")
    assert "Script form" not in shown and "first line" in shown
    pane.go()
    assert pane.result() == "typed"


def test_widgets_need_an_open_screen_and_forms_refuse_shared_components(pane_factory):
    pane = pane_factory("""
        errors = []
        try:
            zorv.Entry(10)
        except RuntimeError as e:
            errors.append(str(e))
        screen = zorv.SnackScreen()
        b = zorv.Button("x")
        g1 = zorv.GridForm(screen, "one", 1, 1)
        g1.add(b, 0, 0)
        g1.create()
        g2 = zorv.GridForm(screen, "two", 1, 1)
        g2.add(b, 0, 0)
        try:
            g2.create()
        except RuntimeError as e:
            errors.append(str(e))
        screen.popWindow()
        try:
            zorv.Grid(1, 1).setField(b, 1, 0)
        except ValueError as e:
            errors.append(str(e))
        lb = zorv.Listbox(2)
        empty = lb.current()
        screen.finish()
        done([errors, empty, type(screen).__name__])
    """)
    errors, empty, name = pane.result()
    assert errors == ["No text screen is open", "The component belongs to another form",
                      "Grid cell out of range"]
    assert empty is None and name == "SnackScreen"


def test_a_script_built_question_looks_like_the_uis_own(pane_factory):
    """Built from the script widgets, the question window of ui.yesno (text
    box 11 x 4, Cancel and OK 5 cells apart) draws the same screen as the
    UI's own dialog, and the same keys answer it."""
    help_text = "<ESC> Cancel | <F12> OK | <Tab> move cursor | <Space> select"
    dialog = pane_factory("""
        ui = zorv.UIFactory()
        done(ui.yesno("Go on?"))
    """)
    script = pane_factory(f"""
        ui = zorv.UIFactory()
        screen = ui.getScreen()
        screen.pushHelpLine({help_text + " | <Up/Down> scroll text"!r})
        g = zorv.GridForm(screen, "Question", 1, 2)
        g.add(zorv.Textbox(11, 4, "Go on?", scroll=1, wrap=1), 0, 0, padding=(0, 0, 0, 1))
        buttons = zorv.Grid(2, 1)
        cancel, ok = zorv.Button("Cancel"), zorv.Button("OK")
        buttons.setField(cancel, 0, 0, padding=(0, 0, 5, 0))
        buttons.setField(ok, 1, 0, padding=(5, 0, 0, 0))
        g.add(buttons, 0, 1)
        g.addHotKey("ESC")
        hit = g.runOnce()
        done(hit is ok or hit == "F12")
    """)
    for pane in (dialog, script):
        pane.wait_for("Question")
    shown = same_screen(dialog, script)
    assert "Go on?" in shown and "Cancel" in shown
    both(dialog, script, "Tab", "Tab")
    same_screen(dialog, script)
    both(dialog, script, "Enter")
    assert dialog.result() is True and script.result() is True


def test_windows_a_script_leaves_open_are_closed_for_the_flows_boxes(pane_factory):
    pane = pane_factory("""
        ui = zorv.UIFactory()
        screen = ui.getScreen()
        g = zorv.GridForm(screen, "Left open", 1, 1)
        g.add(zorv.Label("never popped"), 0, 0)
        g.draw()
        screen.centeredWindow(20, 3, "Also open")
        screen.refresh()
        box = ui.createMessageBox(width=40, height=3, title="Log")
        box.setText("flow goes on")
        wait_go()
        # What the flow does once a setup script has ended.
        zorv._newt.closeScriptWindows(ui)
        import time
        time.sleep(5)  # read by the test meanwhile
        ui.exit()
        done(True)
    """)
    pane.wait_for("Also open")
    assert "flow goes on" not in pane.screen()
    pane.go()
    shown = pane.wait_for("flow goes on")
    assert "Left open" not in shown and "Also open" not in shown
    assert pane.result() is True
