// The text user interface for scripts: UI, SnackUI, UIFactory and the box
// classes under their own names. Arguments are coerced as the force functions
// do; every call that may draw or wait runs without the GIL.
#include <pybind11/stl.h>

#include "bootapp/ui/snack_ui.h"
#include "bootapp/ui/ui.h"
#include "bootapp/ui/ui_catalog.h"
#include "foundation/common/message_catalog.h"
#include "python/module.h"
#include "python/observer_cast.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using namespace zorv::bootapp;

OptionalText optional_text(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  return coerce_text(obj);
}

// The reporter of a notification a script passes by hand: the subject when it
// is one of ours, otherwise a stand-in without progress.
struct ReporterArg {
  Reporter fallback;
  Reporter* reporter = &fallback;
  std::shared_ptr<Subject> keep;
  explicit ReporterArg(py::handle obj) {
    if (py::isinstance<Subject>(obj)) {
      keep = obj.cast<std::shared_ptr<Subject>>();
      reporter = keep.get();
    }
  }
};

std::shared_ptr<ProgressSubject> progress_subject(py::handle obj) {
  if (obj.is_none()) return nullptr;
  return obj.cast<std::shared_ptr<ProgressSubject>>();
}

// A box of a bound class is attached to subjects as the C++ box itself, so
// C++ and scripts attach and detach the same observer. A script class derived
// from a box is called by method name like any script observer.
ObserverPtr native_box(py::handle obj) {
  if (!py::isinstance<MessageBox>(obj)) return nullptr;
  auto* type = Py_TYPE(obj.ptr());
  auto* info = py::detail::get_type_info(type);
  if (!info || info->type != type) return nullptr;
  return obj.cast<std::shared_ptr<MessageBox>>();
}

std::shared_ptr<SnackUI> snack_ui(py::handle ui) { return ui.cast<std::shared_ptr<SnackUI>>(); }

template <typename Box>
void progress_methods(py::class_<Box, MessageBox, std::shared_ptr<Box>>& cls) {
  cls.def(
         "progressChanged",
         [](Box& b, py::handle subject, py::handle state, py::handle percent, py::handle timeSpend,
            py::handle timeLeft, py::handle speed) {
           ReporterArg reporter(subject);
           int64_t s = coerce_int(state);
           double p = percent.is_none() ? 0 : coerce_float(percent);
           double spent = timeSpend.is_none() ? 0 : coerce_float(timeSpend);
           int64_t left = timeLeft.is_none() ? 0 : coerce_int(timeLeft);
           int64_t sp = speed.is_none() ? 0 : coerce_int(speed);
           py::gil_scoped_release release;
           b.progressChanged(*reporter.reporter, s, p, spent, left, sp);
         },
         py::arg("subject"), py::arg("state"), py::arg("percent") = py::none(),
         py::arg("timeSpend") = py::none(), py::arg("timeLeft") = py::none(),
         py::arg("speed") = py::none())
      .def(
          "endChanged",
          [](Box& b, py::handle subject, py::handle end) {
            ReporterArg reporter(subject);
            int64_t e = coerce_int(end);
            py::gil_scoped_release release;
            b.endChanged(*reporter.reporter, e);
          },
          py::arg("subject"), py::arg("end"))
      .def("getState", [](Box& b) { return b.getState(); });
}

template <typename Box, typename Method>
auto int_call(Method method) {
  return [method](Box& b, py::handle value) {
    int64_t v = coerce_int(value);
    py::gil_scoped_release release;
    (b.*method)(v);
  };
}

// Do-nothing boxes take the newt boxes' constructor arguments and ignore them.
template <typename Box>
auto ignoring_init() {
  return py::init([](py::args, py::kwargs) { return std::make_shared<Box>(); });
}

// (ui, width=0, height=0, total=100, title="Title", text="") of the newt
// progress boxes.
template <typename Box, typename Class>
void snack_progress_init(Class& cls) {
  cls.def(py::init([](py::handle ui, py::handle width, py::handle height, py::handle total,
                      py::handle title, py::handle text) {
            auto u = snack_ui(ui);
            int64_t w = coerce_int(width), h = coerce_int(height), n = coerce_int(total);
            std::string t = coerce_text(title), x = coerce_text(text);
            py::gil_scoped_release release;
            return std::make_shared<Box>(u, w, h, n, t, x);
          }),
          py::arg("ui"), py::arg("width") = 0, py::arg("height") = 0, py::arg("total") = 100,
          py::arg("title") = "Title", py::arg("text") = "");
}

using ProgressCreate = std::shared_ptr<ProgressBox> (UI::*)(int64_t, int64_t, int64_t,
                                                            const OptionalText&,
                                                            const std::string&);
using DualCreate = std::shared_ptr<DualProgressBox> (UI::*)(int64_t, int64_t, int64_t,
                                                            const OptionalText&,
                                                            const std::string&);

template <typename Method>
void def_create(py::class_<UI, std::shared_ptr<UI>>& ui, const char* name, Method method) {
  ui.def(
      name,
      [method](UI& u, py::handle width, py::handle height, py::handle total, py::handle title,
               py::handle text) {
        int64_t w = coerce_int(width), h = coerce_int(height), n = coerce_int(total);
        OptionalText ti = optional_text(title);
        std::string t = coerce_text(text);
        py::gil_scoped_release release;
        return (u.*method)(w, h, n, ti, t);
      },
      py::arg("width") = -1, py::arg("height") = -1, py::arg("total") = 100,
      py::arg("title") = py::none(), py::arg("text") = "");
}

void bind_boxes(py::module_& m) {
  py::class_<MessageBox, std::shared_ptr<MessageBox>>(m, "MessageBox")
      .def(ignoring_init<MessageBox>())
      .def(
          "show",
          [](MessageBox& b, py::handle seconds) {
            int64_t s = coerce_int(seconds);
            py::gil_scoped_release release;
            b.show(s);
          },
          py::arg("seconds") = 0)
      .def("hide", &MessageBox::hide, py::call_guard<py::gil_scoped_release>())
      .def(
          "setText",
          [](MessageBox& b, py::handle text) {
            std::string t = coerce_text(text);
            py::gil_scoped_release release;
            b.setText(t);
          },
          py::arg("text"))
      .def(
          "addText",
          [](MessageBox& b, py::handle text) {
            std::string t = coerce_text(text);
            py::gil_scoped_release release;
            b.addText(t);
          },
          py::arg("text"))
      .def(
          "messageChanged",
          [](MessageBox& b, py::handle subject, py::handle message) {
            ReporterArg reporter(subject);
            std::string t = coerce_text(message);
            py::gil_scoped_release release;
            b.messageChanged(*reporter.reporter, t);
          },
          py::arg("subject"), py::arg("message"));

  py::class_<ProgressBox, MessageBox, std::shared_ptr<ProgressBox>> progress(
      m, "ProgressBox", py::multiple_inheritance());
  progress.def(ignoring_init<ProgressBox>())
      .def("setState", int_call<ProgressBox>(&ProgressBox::setState), py::arg("state"));
  progress_methods(progress);
  py::class_<CopyProgressBox, ProgressBox, std::shared_ptr<CopyProgressBox>>(
      m, "CopyProgressBox", py::multiple_inheritance())
      .def(ignoring_init<CopyProgressBox>());

  py::class_<DualProgressBox, MessageBox, std::shared_ptr<DualProgressBox>> dual(
      m, "DualProgressBox", py::multiple_inheritance());
  dual.def(ignoring_init<DualProgressBox>())
      .def(
          "setOverallProgressSubject",
          [](DualProgressBox& b, py::handle subject) {
            auto s = progress_subject(subject);
            py::gil_scoped_release release;
            b.setOverallProgressSubject(s);
          },
          py::arg("subject"))
      .def(
          "setCurrentProgressSubject",
          [](DualProgressBox& b, py::handle subject) {
            auto s = progress_subject(subject);
            py::gil_scoped_release release;
            b.setCurrentProgressSubject(s);
          },
          py::arg("subject"))
      .def("setOverallState", int_call<DualProgressBox>(&DualProgressBox::setOverallState),
           py::arg("state"))
      .def("setCurrentState", int_call<DualProgressBox>(&DualProgressBox::setCurrentState),
           py::arg("state"));
  progress_methods(dual);
  py::class_<CopyDualProgressBox, DualProgressBox, std::shared_ptr<CopyDualProgressBox>>(
      m, "CopyDualProgressBox", py::multiple_inheritance())
      .def(ignoring_init<CopyDualProgressBox>());

  py::class_<SnackMessageBox, MessageBox, std::shared_ptr<SnackMessageBox>>(
      m, "SnackMessageBox", py::multiple_inheritance())
      .def(py::init([](py::handle ui, py::handle width, py::handle height, py::handle title,
                       py::handle text) {
             auto u = snack_ui(ui);
             int64_t w = coerce_int(width), h = coerce_int(height);
             std::string t = coerce_text(title), x = coerce_text(text);
             py::gil_scoped_release release;
             return std::make_shared<SnackMessageBox>(u, w, h, t, x);
           }),
           py::arg("ui"), py::arg("width") = 0, py::arg("height") = 0, py::arg("title") = "Title",
           py::arg("text") = "");

  py::class_<SnackProgressBox, SnackMessageBox, ProgressBox, std::shared_ptr<SnackProgressBox>>
      snack_progress(m, "SnackProgressBox", py::multiple_inheritance());
  snack_progress_init<SnackProgressBox>(snack_progress);
  py::class_<SnackCopyProgressBox, SnackProgressBox, std::shared_ptr<SnackCopyProgressBox>>
      snack_copy(m, "SnackCopyProgressBox", py::multiple_inheritance());
  snack_progress_init<SnackCopyProgressBox>(snack_copy);
  py::class_<SnackDualProgressBox, SnackMessageBox, DualProgressBox,
             std::shared_ptr<SnackDualProgressBox>>
      snack_dual(m, "SnackDualProgressBox", py::multiple_inheritance());
  snack_progress_init<SnackDualProgressBox>(snack_dual);
  py::class_<SnackCopyDualProgressBox, SnackDualProgressBox,
             std::shared_ptr<SnackCopyDualProgressBox>>
      snack_copy_dual(m, "SnackCopyDualProgressBox", py::multiple_inheritance());
  snack_progress_init<SnackCopyDualProgressBox>(snack_copy_dual);
}

void bind_dialogs(py::class_<UI, std::shared_ptr<UI>>& ui) {
  for (bool error : {true, false}) {
    ui.def(
        error ? "showError" : "showMessage",
        [error](UI& u, py::handle text, py::handle title, py::handle okLabel, py::handle width,
                py::handle height, py::handle seconds) {
          std::string t = coerce_text(text);
          OptionalText ti = optional_text(title), ok = optional_text(okLabel);
          int64_t w = coerce_int(width), h = coerce_int(height), s = coerce_int(seconds);
          py::gil_scoped_release release;
          return error ? u.showError(t, ti, ok, w, h, s) : u.showMessage(t, ti, ok, w, h, s);
        },
        py::arg("text"), py::arg("title") = py::none(), py::arg("okLabel") = py::none(),
        py::arg("width") = -1, py::arg("height") = -1, py::arg("seconds") = 0);
  }
  ui.def(
        "getValue",
        [](UI& u, py::handle width, py::handle height, py::handle title, py::handle dflt,
           py::handle password, py::handle text, py::handle okLabel, py::handle cancelLabel) {
          int64_t w = coerce_int(width), h = coerce_int(height);
          OptionalText ti = optional_text(title), ok = optional_text(okLabel),
                       cancel = optional_text(cancelLabel);
          std::string d = coerce_text(dflt), t = coerce_text(text);
          bool p = coerce_bool(password);
          py::gil_scoped_release release;
          return u.getValue(w, h, ti, d, p, t, ok, cancel);
        },
        py::arg("width") = -1, py::arg("height") = -1, py::arg("title") = py::none(),
        py::arg("default") = "", py::arg("password") = false, py::arg("text") = "",
        py::arg("okLabel") = py::none(), py::arg("cancelLabel") = py::none())
      .def(
          "getSelection",
          [](UI& u, py::handle entries, py::handle radio, py::handle width, py::handle height,
             py::handle title, py::handle text, py::handle okLabel, py::handle cancelLabel) {
            Value e = to_value(entries);
            bool r = coerce_bool(radio);
            int64_t w = coerce_int(width), h = coerce_int(height);
            OptionalText ti = optional_text(title), ok = optional_text(okLabel),
                         cancel = optional_text(cancelLabel);
            std::string t = coerce_text(text);
            py::gil_scoped_release release;
            return u.getSelection(e, r, w, h, ti, t, ok, cancel);
          },
          py::arg("entries"), py::arg("radio") = false, py::arg("width") = -1,
          py::arg("height") = -1, py::arg("title") = py::none(), py::arg("text") = "",
          py::arg("okLabel") = py::none(), py::arg("cancelLabel") = py::none())
      .def(
          "getValues",
          [](UI& u, py::object entries, py::handle width, py::handle height, py::handle title,
             py::handle text, py::handle okLabel, py::handle cancelLabel) -> py::object {
            Value e = to_value(entries);
            int64_t w = coerce_int(width), h = coerce_int(height);
            OptionalText ti = optional_text(title), ok = optional_text(okLabel),
                         cancel = optional_text(cancelLabel);
            std::string t = coerce_text(text);
            std::optional<Value> result;
            {
              py::gil_scoped_release release;
              result = u.getValues(e, w, h, ti, t, ok, cancel);
            }
            if (!result) return py::none();
            // The caller's own entries receive the typed values.
            auto items = coerce_list(entries);
            const auto& typed = result->as_list();
            for (size_t i = 0; i < items.size() && i < typed.size(); ++i) {
              if (!py::isinstance<py::dict>(items[i]) || !typed[i].is_map()) continue;
              if (const Value* v = typed[i].as_map().get("value"))
                items[i]["value"] = from_value(*v);
            }
            return entries;
          },
          py::arg("entries"), py::arg("width") = -1, py::arg("height") = -1,
          py::arg("title") = py::none(), py::arg("text") = "", py::arg("okLabel") = py::none(),
          py::arg("cancelLabel") = py::none())
      .def(
          "yesno",
          [](UI& u, py::handle text, py::handle title, py::handle okLabel, py::handle cancelLabel,
             py::handle width, py::handle height) {
            std::string t = coerce_text(text);
            OptionalText ti = optional_text(title), ok = optional_text(okLabel),
                         cancel = optional_text(cancelLabel);
            int64_t w = coerce_int(width), h = coerce_int(height);
            py::gil_scoped_release release;
            return u.yesno(t, ti, ok, cancel, w, h);
          },
          py::arg("text"), py::arg("title") = py::none(), py::arg("okLabel") = py::none(),
          py::arg("cancelLabel") = py::none(), py::arg("width") = -1, py::arg("height") = -1);
}

}  // namespace

void init_area_ui(py::module_& m) {
  bind_boxes(m);
  register_native_observer(&native_box);

  // SnackScreen comes with the widget types, bound after this file.
  py::object module = m;
  py::class_<UI, std::shared_ptr<UI>> ui(m, "UI");
  ui.def(py::init([] { return std::make_shared<UI>(); }))
      .def(
          "setConfidentialStrings",
          [](UI& u, py::handle strings) { u.setConfidentialStrings(coerce_text_list(strings)); },
          py::arg("strings"))
      .def(
          "addConfidentialString",
          [](UI& u, py::handle string) { u.addConfidentialString(coerce_text(string)); },
          py::arg("string"))
      .def("getScreen",
           [module](py::object self) -> py::object {
             if (!self.cast<UI&>().hasScreen()) return py::none();
             return module.attr("SnackScreen")(self);
           })
      .def("refresh", &UI::refresh, py::call_guard<py::gil_scoped_release>())
      .def("getWidth", &UI::getWidth, py::call_guard<py::gil_scoped_release>())
      .def("getHeight", &UI::getHeight, py::call_guard<py::gil_scoped_release>())
      .def("exit", &UI::exit, py::call_guard<py::gil_scoped_release>())
      .def(
          "drawRootText",
          [](UI& u, py::handle x, py::handle y, py::handle text) {
            int64_t cx = coerce_int(x), cy = coerce_int(y);
            std::string t = coerce_text(text);
            py::gil_scoped_release release;
            u.drawRootText(cx, cy, t);
          },
          py::arg("x") = 1, py::arg("y") = 1, py::arg("text") = "");
  bind_dialogs(ui);
  def_create(ui, "createProgressBox", static_cast<ProgressCreate>(&UI::createProgressBox));
  def_create(ui, "createCopyProgressBox", static_cast<ProgressCreate>(&UI::createCopyProgressBox));
  def_create(ui, "createDualProgressBox", static_cast<DualCreate>(&UI::createDualProgressBox));
  def_create(ui, "createCopyDualProgressBox",
             static_cast<DualCreate>(&UI::createCopyDualProgressBox));
  ui.def(
        "createMessageBox",
        [](UI& u, py::handle width, py::handle height, py::handle title, py::handle text) {
          int64_t w = coerce_int(width), h = coerce_int(height);
          OptionalText ti = optional_text(title);
          std::string t = coerce_text(text);
          py::gil_scoped_release release;
          return u.createMessageBox(w, h, ti, t);
        },
        py::arg("width") = -1, py::arg("height") = -1, py::arg("title") = py::none(),
        py::arg("text") = "")
      .def("getMessageBox", &UI::getMessageBox, py::call_guard<py::gil_scoped_release>());

  py::class_<SnackUI, UI, std::shared_ptr<SnackUI>>(m, "SnackUI").def(py::init([] {
    py::gil_scoped_release release;
    return std::make_shared<SnackUI>();
  }));

  m.def(
      "UIFactory",
      [](py::handle type) {
        std::string t = coerce_text(type);
        py::gil_scoped_release release;
        return UIFactory(t);
      },
      py::arg("type") = "");
  m.attr("encoding") = "utf-8";

  // The catalogs of the build tree instead of the installed ones (tests).
  m.def(
      "_set_catalog_directory",
      [](py::handle directory) {
        set_catalog_directory(directory.is_none() ? std::nullopt
                                                  : std::optional(coerce_text(directory)));
        reset_ui_catalog();
      },
      py::arg("directory"));
}

}  // namespace zorv::python
