// newt's widget types for setup scripts. The native core (`zorv._newt`)
// wraps the C++ script widgets; the script-facing classes (SnackScreen,
// GridForm, Grid, Textbox, Entry, Button, Label, Listbox, CheckboxTree,
// Scale) live in snack_widgets.py with the names and arguments of newt's own
// Python binding. Calls that wait for the UI lock or for keys run without
// the GIL.
#include <pybind11/stl.h>

#include "bootapp/ui/snack_widgets.h"
#include "foundation/errors.h"
#include "python/module.h"

namespace zorv::python {

namespace {

using namespace zorv::bootapp;
using Component = ScriptComponent;
using Release = py::call_guard<py::gil_scoped_release>;

ScriptGrid::Padding padding_of(py::handle padding) {
  auto values = padding.cast<std::vector<int>>();
  if (values.size() != 4) throw ValueError("padding needs four numbers");
  return {values[0], values[1], values[2], values[3]};
}

void bind_component(py::module_& n) {
  py::class_<Component, std::shared_ptr<Component>>(n, "Component")
      .def_property_readonly("key", &Component::id)
      .def("setText", &Component::setText, py::arg("text"), Release())
      .def("setHeight", &Component::setHeight, py::arg("height"), Release())
      .def("entryValue", &Component::entryValue, Release())
      .def("entrySet", &Component::entrySet, py::arg("text"), py::arg("cursorAtEnd"), Release())
      .def("entrySetFlags", &Component::entrySetFlags, py::arg("flags"), py::arg("sense"),
           Release())
      .def("listboxAppend", &Component::listboxAppend, Release())
      .def("listboxInsert", &Component::listboxInsert, Release())
      .def("listboxDelete", &Component::listboxDelete, Release())
      .def("listboxReplace", &Component::listboxReplace, Release())
      .def("listboxSetCurrent", &Component::listboxSetCurrent, Release())
      .def("listboxSetWidth", &Component::listboxSetWidth, Release())
      .def("listboxClear", &Component::listboxClear, Release())
      .def("listboxCurrent", &Component::listboxCurrent, Release())
      .def("listboxSelection", &Component::listboxSelection, Release())
      .def("treeAdd", &Component::treeAdd, Release())
      .def("treeCurrent", &Component::treeCurrent, Release())
      .def("treeSelection", &Component::treeSelection, Release())
      .def("treeEntryValue", &Component::treeEntryValue, Release())
      .def("treeSetEntryValue", &Component::treeSetEntryValue, Release())
      .def("treeSetCurrent", &Component::treeSetCurrent, Release())
      .def("treeSetWidth", &Component::treeSetWidth, Release())
      .def("scaleSet", &Component::scaleSet, Release());

  n.def("button", &Component::button, Release());
  n.def("label", &Component::label, Release());
  n.def("textbox", &Component::textbox, Release());
  n.def("entry", &Component::entry, Release());
  n.def("listbox", &Component::listbox, Release());
  n.def("checkboxTree", &Component::checkboxTree, Release());
  n.def("scale", &Component::scale, Release());
}

void bind_grid_and_form(py::module_& n) {
  py::class_<ScriptGrid, std::shared_ptr<ScriptGrid>>(n, "Grid")
      .def(py::init([](const std::shared_ptr<SnackUI>& ui, int cols, int rows) {
             py::gil_scoped_release release;
             return std::make_shared<ScriptGrid>(ui, cols, rows);
           }),
           py::arg("ui"), py::arg("cols"), py::arg("rows"))
      .def("setField",
           [](ScriptGrid& g, int col, int row, py::handle what, py::handle padding, int anchor,
              int grow) {
             auto pad = padding_of(padding);
             if (py::isinstance<ScriptGrid>(what)) {
               auto sub = what.cast<std::shared_ptr<ScriptGrid>>();
               py::gil_scoped_release release;
               g.setField(col, row, sub, pad, anchor, grow);
             } else {
               auto co = what.cast<std::shared_ptr<Component>>();
               py::gil_scoped_release release;
               g.setField(col, row, co, pad, anchor, grow);
             }
           })
      .def("place", &ScriptGrid::place, Release())
      .def("components", &ScriptGrid::components);

  py::class_<ScriptForm, std::shared_ptr<ScriptForm>>(n, "Form")
      .def(py::init([](const std::shared_ptr<SnackUI>& ui) {
        py::gil_scoped_release release;
        return std::make_shared<ScriptForm>(ui);
      }))
      .def("add", &ScriptForm::add, Release())
      .def("addHotKey", &ScriptForm::addHotKey, Release())
      .def("setTimer", &ScriptForm::setTimer)
      .def("setCurrent", &ScriptForm::setCurrent, Release())
      .def("draw", &ScriptForm::draw, Release())
      // (what, which): "widget" and the component's key, "hotkey" and the
      // key code, or "timer" and 0.
      .def("run", [](ScriptForm& f) -> std::pair<const char*, int64_t> {
        ScriptForm::Result r;
        {
          py::gil_scoped_release release;
          r = f.run();
        }
        switch (r.reason) {
          case ScriptForm::Exit::kComponent:
            return {"widget", static_cast<int64_t>(r.component)};
          case ScriptForm::Exit::kHotKey:
            return {"hotkey", r.key};
          case ScriptForm::Exit::kTimer:
            break;
        }
        return {"timer", 0};
      });
}

void bind_screen(py::module_& n) {
  n.def("current", &ScriptScreen::current, Release());
  n.def("hotKeys", &ScriptScreen::hotKeys);
  n.def(
      "gridWrappedWindow",
      [](SnackUI& ui, ScriptGrid& grid, const std::string& title, py::handle x, py::handle y) {
        std::optional<std::pair<int, int>> at;
        if (!x.is_none() && !y.is_none()) at = std::pair(x.cast<int>(), y.cast<int>());
        py::gil_scoped_release release;
        ScriptScreen::gridWrappedWindow(ui, grid, title, at);
      },
      py::arg("ui"), py::arg("grid"), py::arg("title"), py::arg("x") = py::none(),
      py::arg("y") = py::none());
  n.def("openWindow", &ScriptScreen::openWindow, Release());
  n.def("centeredWindow", &ScriptScreen::centeredWindow, Release());
  n.def("popWindow", &ScriptScreen::popWindow, Release());
  n.def("closeScriptWindows", &ScriptScreen::closeScriptWindows, Release());
  n.def("pushHelpLine", &ScriptScreen::pushHelpLine, Release());
  n.def("popHelpLine", &ScriptScreen::popHelpLine, Release());
}

}  // namespace

// After "ui": the screen class wraps SnackUI.
void init_area_ui_widgets(py::module_& m) {
  py::module_ n = m.def_submodule("_newt", "newt widgets of setup scripts (native core)");
  bind_component(n);
  bind_grid_and_form(n);
  bind_screen(n);

  py::dict ns;
  ns["_newt"] = n;
  ns["SnackUI"] = m.attr("SnackUI");
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  exec_source("zorv/snack_widgets.py", ns);
  for (const char* name : {"SnackScreen", "GridForm", "Grid", "Textbox", "Entry", "Button", "Label",
                           "Listbox", "CheckboxTree", "Scale"})
    m.attr(name) = ns[name];
}

}  // namespace zorv::python
