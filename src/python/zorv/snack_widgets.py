"""newt's widget types for setup scripts, with the class names, arguments and
methods of newt's own Python binding ("snack"). They draw on the screen of the
open SnackUI, so a script's windows and the flow's message boxes share one
screen. `_newt` (the native core) and `SnackUI` are put into this namespace
by the loader."""

_KEYS = dict(_newt.hotKeys())
for _c in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789":
    _KEYS[_c] = ord(_c)
# Both ways: name to code and code to name.
hotkeys = dict(_KEYS)
hotkeys.update({code: name for name, code in _KEYS.items()})
del _c

# A path element of CheckboxTree.addItem: append at this level.
snackArgs = {"append": -1}


def _screen_ui():
    ui = _newt.current()
    if ui is None:
        raise RuntimeError("No text screen is open")
    return ui


class Widget:
    """A newt component; `w` is the native component."""


class Button(Widget):
    def __init__(self, text):
        self.w = _newt.button(_screen_ui(), text)


class Label(Widget):
    def __init__(self, text):
        self.w = _newt.label(_screen_ui(), text)

    def setText(self, text):
        self.w.setText(text)


class Textbox(Widget):
    def __init__(self, width, height, text, scroll=0, wrap=0):
        self.w = _newt.textbox(_screen_ui(), width, height, text, bool(scroll), bool(wrap))

    def setText(self, text):
        self.w.setText(text)

    def setHeight(self, height):
        self.w.setHeight(height)


class Entry(Widget):
    def __init__(self, width, text="", hidden=0, password=0, scroll=1, returnExit=0):
        self.w = _newt.entry(_screen_ui(), width, text, bool(hidden), bool(password),
                             bool(scroll), bool(returnExit))

    def value(self):
        return self.w.entryValue()

    def set(self, text, cursorAtEnd=1):
        self.w.entrySet(text, bool(cursorAtEnd))

    def setFlags(self, flag, sense):
        self.w.entrySetFlags(flag, sense)


class _Keyed(Widget):
    """Maps the script's items to the numbers newt keeps as keys."""

    def _keys_init(self):
        self.key2item = {}
        self.item2key = {}
        self._next_key = 1

    def _new_key(self, item):
        key = self._next_key
        self._next_key += 1
        self.key2item[key] = item
        self.item2key[item] = key
        return key

    def _forget(self, item):
        del self.key2item[self.item2key.pop(item)]


class Listbox(_Keyed):
    def __init__(self, height, scroll=0, returnExit=0, width=0, showCursor=0, multiple=0,
                 border=0):
        self.w = _newt.listbox(_screen_ui(), height, bool(scroll), bool(returnExit),
                               bool(showCursor), bool(multiple), bool(border))
        self._keys_init()
        if width:
            self.w.listboxSetWidth(width)

    def append(self, text, item):
        self.w.listboxAppend(text, self._new_key(item))

    def insert(self, text, item, before):
        after = self.item2key[before] if before else 0
        self.w.listboxInsert(text, self._new_key(item), after)

    def delete(self, item):
        self.w.listboxDelete(self.item2key[item])
        self._forget(item)

    def replace(self, text, item):
        self.w.listboxReplace(text, self.item2key[item])

    def current(self):
        """The item of the line under the cursor; None for an empty list."""
        return self.key2item.get(self.w.listboxCurrent())

    def getSelection(self):
        return [self.key2item[key] for key in self.w.listboxSelection()]

    def setCurrent(self, item):
        self.w.listboxSetCurrent(self.item2key[item])

    def clear(self):
        self.w.listboxClear()
        self._keys_init()


class CheckboxTree(_Keyed):
    def __init__(self, height, scroll=0, width=None, hide_checkbox=0, unselectable=0):
        self.w = _newt.checkboxTree(_screen_ui(), height, bool(scroll), bool(hide_checkbox),
                                    bool(unselectable))
        self._keys_init()
        if width:
            self.w.treeSetWidth(width)

    def append(self, text, item=None, selected=0):
        self.addItem(text, (snackArgs["append"],), item, selected)

    def addItem(self, text, path, item=None, selected=0):
        if item is None:
            item = text
        key = self._new_key(item)
        try:
            self.w.treeAdd(text, key, bool(selected), list(path))
        except BaseException:
            self._forget(item)
            raise

    def getCurrent(self):
        return self.key2item.get(self.w.treeCurrent())

    def getSelection(self):
        return [self.key2item[key] for key in self.w.treeSelection()]

    def getEntryValue(self, item):
        """(is a branch, is ticked or expanded)."""
        return self.w.treeEntryValue(self.item2key[item])

    def setEntryValue(self, item, selected=1):
        self.w.treeSetEntryValue(self.item2key[item], bool(selected))

    def setCurrent(self, item):
        self.w.treeSetCurrent(self.item2key[item])


class Scale(Widget):
    def __init__(self, width, total):
        self.w = _newt.scale(_screen_ui(), width, total)

    def set(self, amount):
        self.w.scaleSet(amount)


class Grid:
    def __init__(self, *args):
        self.g = _newt.Grid(_screen_ui(), *args)
        self.gridmembers = []

    def place(self, x, y):
        return self.g.place(x, y)

    def setField(self, what, col, row, padding=(0, 0, 0, 0), anchorLeft=0, anchorTop=0,
                 anchorRight=0, anchorBottom=0, growx=0, growy=0):
        anchor = 0
        if anchorLeft:
            anchor = 1
        elif anchorRight:
            anchor = 2
        if anchorTop:
            anchor |= 4
        elif anchorBottom:
            anchor |= 8
        # newt's binding passes the grow flags for subgrids only.
        if isinstance(what, Grid):
            grow = (1 if growx else 0) | (2 if growy else 0)
            self.g.setField(col, row, what.g, tuple(padding), anchor, grow)
        else:
            self.g.setField(col, row, what.w, tuple(padding), anchor, 0)
        self.gridmembers.append(what)


class _Form:
    def __init__(self, ui):
        self.w = _newt.Form(ui)
        self.trans = {}

    def add(self, widget):
        if isinstance(widget, Grid):
            for member in widget.gridmembers:
                self.add(member)
        else:
            self.w.add(widget.w)
            self.trans[widget.w.key] = widget

    def run(self):
        what, which = self.w.run()
        if what == "widget":
            return self.trans[which]
        if what == "timer":
            return "TIMER"
        return hotkeys.get(which, which)

    def addHotKey(self, keyname):
        self.w.addHotKey(hotkeys[keyname])

    def setTimer(self, timer):
        self.w.setTimer(timer)

    def draw(self):
        self.w.draw()

    def setCurrent(self, widget):
        self.w.setCurrent(widget.w)


class GridForm(Grid):
    def __init__(self, screen, title, *args):
        self.screen = screen
        self.title = title
        self.form = _Form(screen._ui)
        self.childList = []
        self.form_created = 0
        Grid.__init__(self, *args)

    def add(self, widget, col, row, padding=(0, 0, 0, 0), anchorLeft=0, anchorTop=0,
            anchorRight=0, anchorBottom=0, growx=0, growy=0):
        self.setField(widget, col, row, padding, anchorLeft, anchorTop, anchorRight,
                      anchorBottom, growx, growy)
        self.childList.append(widget)

    def runOnce(self, x=None, y=None):
        result = self.run(x, y)
        self.screen.popWindow()
        return result

    def addHotKey(self, keyname):
        self.form.addHotKey(keyname)

    def setTimer(self, keyname):
        self.form.setTimer(keyname)

    def create(self, x=None, y=None):
        if not self.form_created:
            self.place(1, 1)
            for child in self.childList:
                self.form.add(child)
            self.screen.gridWrappedWindow(self, self.title, x, y)
            self.form_created = 1

    def run(self, x=None, y=None):
        self.create(x, y)
        return self.form.run()

    def draw(self):
        self.create()
        return self.form.draw()

    def runPopup(self):
        self.create()
        self.screen.gridWrappedWindow(self, self.title)
        result = self.form.run()
        self.screen.popWindow()
        return result

    def setCurrent(self, co):
        self.form.setCurrent(co)


class SnackScreen:
    """The newt screen: the given UI's, the open one, or a new SnackUI."""

    def __init__(self, ui=None):
        created = False
        if ui is None:
            ui = _newt.current()
            if ui is None:
                ui = SnackUI()
                created = True
        self._ui = ui
        self.width = ui.getWidth()
        self.height = ui.getHeight()
        if created:
            self.pushHelpLine(None)

    def finish(self):
        self._ui.exit()

    def refresh(self):
        self._ui.refresh()

    def pushHelpLine(self, text):
        _newt.pushHelpLine(self._ui, text)

    def popHelpLine(self):
        _newt.popHelpLine(self._ui)

    def drawRootText(self, left, top, text):
        self._ui.drawRootText(left, top, text)

    def openWindow(self, left, top, width, height, title=None):
        _newt.openWindow(self._ui, left, top, width, height, title)

    def centeredWindow(self, width, height, title):
        _newt.centeredWindow(self._ui, width, height, title)

    def gridWrappedWindow(self, grid, title, x=None, y=None):
        _newt.gridWrappedWindow(self._ui, grid.g, title, x, y)

    def popWindow(self, refresh=True):
        _newt.popWindow(self._ui, bool(refresh))
