// Subjects and observers for scripts. The subjects are the C++ classes; the
// observer interfaces are plain Python classes, so scripts may derive from
// them in any way; C++ calls script observers by method name.
#include <pybind11/stl.h>

#include <algorithm>

#include "foundation/subjects/subjects.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/observer_cast.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

// Percent and time spent start out as whole zeros and become fractions.
py::object figure(double v) { return v == 0 ? py::object(py::int_(0)) : py::object(py::float_(v)); }

class ScriptObserver final : public ChoiceObserver, public ProgressObserver {
 public:
  ScriptObserver(py::handle obj, const void* identity) : ref_(obj), identity_(identity) {}
  const void* identity() const override { return identity_; }

  void messageChanged(Reporter& subject, const std::string& message) override {
    py::gil_scoped_acquire gil;
    call_python([&] { ref_.get().attr("messageChanged")(reporter_to_python(subject), message); });
  }
  void selectedIndexesChanged(Reporter& subject, const std::vector<int64_t>& indexes) override {
    py::gil_scoped_acquire gil;
    call_python(
        [&] { ref_.get().attr("selectedIndexesChanged")(reporter_to_python(subject), indexes); });
  }
  void choicesChanged(Reporter& subject, const std::vector<std::string>& choices) override {
    py::gil_scoped_acquire gil;
    call_python([&] { ref_.get().attr("choicesChanged")(reporter_to_python(subject), choices); });
  }
  void progressChanged(Reporter& subject, int64_t state, double percent, double timeSpend,
                       int64_t timeLeft, int64_t speed) override {
    py::gil_scoped_acquire gil;
    call_python([&] {
      ref_.get().attr("progressChanged")(reporter_to_python(subject), state, figure(percent),
                                         figure(timeSpend), timeLeft, speed);
    });
  }
  void endChanged(Reporter& subject, int64_t end) override {
    py::gil_scoped_acquire gil;
    call_python([&] { ref_.get().attr("endChanged")(reporter_to_python(subject), end); });
  }

 private:
  PyRef ref_;
  const void* identity_;
};

bool is_bound_proxy_class(py::handle type) {
  return type.is(py::type::of<MessageSubjectProxy>()) ||
         type.is(py::type::of<ChoiceSubjectProxy>()) ||
         type.is(py::type::of<ProgressSubjectProxy>());
}

std::vector<ChoiceCallback> callbacks_from(py::handle obj) {
  std::vector<ChoiceCallback> out;
  for (const auto& item : coerce_list(obj)) {
    PyRef ref(item);
    auto run = [ref](ChoiceSubject& subject) {
      py::gil_scoped_acquire gil;
      call_python([&] { ref.get()(reporter_to_python(subject)); });
    };
    out.push_back({run, py::repr(item).cast<std::string>()});
  }
  return out;
}

MessageOptions message_options(const py::kwargs& kw) {
  MessageOptions o;
  if (kw.contains("message")) o.message = coerce_text(kw["message"]);
  if (kw.contains("severity")) o.severity = coerce_int(kw["severity"]);
  return o;
}

ChoiceOptions choice_options(const py::kwargs& kw) {
  ChoiceOptions o;
  if (kw.contains("multiValue")) o.multiValue = coerce_bool(kw["multiValue"]);
  if (kw.contains("choices")) o.choices = coerce_text_list(kw["choices"]);
  if (kw.contains("selectedIndexes")) o.selectedIndexes = coerce_int_list(kw["selectedIndexes"]);
  if (kw.contains("callbacks")) o.callbacks = callbacks_from(kw["callbacks"]);
  return o;
}

ProgressOptions progress_options(const py::kwargs& kw) {
  ProgressOptions o;
  auto integer = [&](const char* key, std::optional<int64_t>& field) {
    if (kw.contains(key)) field = coerce_int(kw[key]);
  };
  auto number = [&](const char* key, std::optional<double>& field) {
    if (kw.contains(key)) field = coerce_float(kw[key]);
  };
  integer("end", o.end);
  number("percent", o.percent);
  integer("state", o.state);
  number("timeStarted", o.timeStarted);
  number("timeSpend", o.timeSpend);
  integer("timeLeft", o.timeLeft);
  integer("timeFired", o.timeFired);
  integer("speed", o.speed);
  if (kw.contains("fireAlways")) o.fireAlways = coerce_bool(kw["fireAlways"]);
  return o;
}

std::string class_name(py::handle self) {
  return py::str(self.get_type().attr("__name__")).cast<std::string>();
}

template <typename T>
using Holder = std::shared_ptr<T>;

// The constructor (id, type, title, **options) of a subject class; options a
// kind does not know are ignored.
template <typename Class, typename... Option>
void def_init(Class& cls, Option (*... options)(const py::kwargs&)) {
  using T = typename Class::type;
  cls.def(py::init([=](py::handle id, py::handle type, py::handle title, const py::kwargs& kw) {
            return std::make_shared<T>(coerce_text(id), coerce_text(type), coerce_text(title),
                                       options(kw)...);
          }),
          py::arg("id"), py::arg("type") = "", py::arg("title") = "");
}

// A setter taking one integer; it may notify, so it runs without the GIL.
template <typename T>
auto int_setter(void (T::*method)(int64_t)) {
  return [method](T& self, py::handle value) {
    int64_t v = coerce_int(value);
    py::gil_scoped_release release;
    (self.*method)(v);
  };
}

void set_choices(ChoiceSubject& s, py::handle choices) {
  auto list = coerce_text_list(choices);
  py::gil_scoped_release release;
  s.setChoices(std::move(list));
}

void set_selection(ChoiceSubject& s, py::handle indexes) {
  s.clearSelectedIndexes();  // a list that fails coercion leaves nothing selected
  auto list = coerce_int_list(indexes);
  py::gil_scoped_release release;
  s.setSelectedIndexes(std::move(list));
}

}  // namespace

py::object reporter_to_python(Reporter& reporter) {
  constexpr auto ref = py::return_value_policy::reference;
  if (auto* p = dynamic_cast<MessageSubjectProxy*>(&reporter)) return py::cast(p, ref);
  if (auto* p = dynamic_cast<ProgressSubject*>(&reporter)) return py::cast(p, ref);
  if (auto* p = dynamic_cast<ChoiceSubject*>(&reporter)) return py::cast(p, ref);
  if (auto* p = dynamic_cast<MessageSubject*>(&reporter)) return py::cast(p, ref);
  if (auto* p = dynamic_cast<Subject*>(&reporter)) return py::cast(p, ref);
  try {
    return py::cast(&reporter, ref);
  } catch (py::error_already_set&) {
  } catch (py::cast_error&) {
  }
  PyErr_Clear();
  return py::none();
}

namespace {

std::vector<NativeObserverCaster>& native_casters() {
  static std::vector<NativeObserverCaster> casters;
  return casters;
}

}  // namespace

void register_native_observer(NativeObserverCaster caster) {
  auto& casters = native_casters();
  if (std::find(casters.begin(), casters.end(), caster) == casters.end()) casters.push_back(caster);
}

ObserverPtr observer_from_python(py::handle obj) {
  for (auto caster : native_casters())
    if (auto native = caster(obj)) return native;
  if (py::isinstance<MessageSubjectProxy>(obj)) {
    auto proxy = obj.cast<std::shared_ptr<MessageSubjectProxy>>();
    if (is_bound_proxy_class(obj.get_type())) return proxy;
    // A script class derived from a proxy: its own methods come first.
    return std::make_shared<ScriptObserver>(obj, proxy->identity());
  }
  return std::make_shared<ScriptObserver>(obj, obj.ptr());
}

void init_area_subjects(py::module_& m) {
  py::dict ns = run_in_namespace(m, "zorv/_subjects.py");
  for (const char* name :
       {"MessageObserver", "ChoiceObserver", "ProgressObserver", "SubjectsObserver"}) {
    m.attr(name) = ns[name];
  }

  py::class_<Subject, Holder<Subject>> subject(m, "Subject");
  def_init(subject);
  subject.def("getClass", [](py::handle self) { return class_name(self); })
      .def("getId", &Subject::getId)
      .def("getType", &Subject::getType)
      .def("getTitle", &Subject::getTitle)
      .def(
          "setTitle", [](Subject& s, py::handle title) { s.setTitle(coerce_text(title)); },
          py::arg("title"))
      .def(
          "attachObserver",
          [](Subject& s, py::handle observer) { s.attachObserver(observer_from_python(observer)); },
          py::arg("observer"))
      .def(
          "detachObserver",
          [](Subject& s, py::handle observer) {
            s.detachObserver(*observer_from_python(observer));
          },
          py::arg("observer"))
      .def("reset", &Subject::reset, py::call_guard<py::gil_scoped_release>())
      .def("serializable",
           [](py::handle self) {
             Value v = self.cast<Subject&>().serializable();
             v.as_map().set("class", class_name(self));
             return v;
           })
      .def("__str__",
           [](py::handle self) {
             auto& s = self.cast<Subject&>();
             return "<" + class_name(self) + " type: " + s.getType() + ", id: " + s.getId() + ">";
           })
      .def("__repr__", [](py::handle self) { return py::str(self); });

  py::class_<MessageSubject, Subject, Holder<MessageSubject>> message(m, "MessageSubject");
  def_init(message, &message_options);
  message
      .def(
          "setMessage",
          [](MessageSubject& s, py::handle message, py::handle severity) {
            std::string text = coerce_text(message);
            int64_t level = coerce_int(severity);
            py::gil_scoped_release release;
            s.setMessage(std::move(text), level);
          },
          py::arg("message"), py::arg("severity") = 0)
      .def("getMessage", &MessageSubject::getMessage)
      .def("getSeverity", &MessageSubject::getSeverity);

  // The two kinds share MessageSubject as a virtual base: pybind11 must cast
  // through the real conversions, not assume equal addresses.
  py::class_<ChoiceSubject, MessageSubject, Holder<ChoiceSubject>> choice(
      m, "ChoiceSubject", py::multiple_inheritance());
  def_init(choice, &choice_options);
  choice.def("getMultiValue", &ChoiceSubject::getMultiValue)
      .def("getChoices", &ChoiceSubject::getChoices)
      .def("getSelectedIndexes", &ChoiceSubject::getSelectedIndexes)
      .def("setSelectedIndexes", &set_selection, py::arg("selectedIndexes"))
      .def("setChoices", &set_choices, py::arg("choices"))
      .def(
          "setCallbacks",
          [](ChoiceSubject& s, py::handle callbacks) { s.setCallbacks(callbacks_from(callbacks)); },
          py::arg("callbacks"))
      .def("selectChoice", &ChoiceSubject::selectChoice, py::call_guard<py::gil_scoped_release>());

  py::class_<ProgressSubject, MessageSubject, Holder<ProgressSubject>> progress(
      m, "ProgressSubject", py::multiple_inheritance());
  def_init(progress, &progress_options);
  progress
      .def(
          "setEndChangable",
          [](ProgressSubject& s, py::handle flag) { s.setEndChangable(coerce_bool(flag)); },
          py::arg("changable"))
      .def("setEnd", int_setter(&ProgressSubject::setEnd), py::arg("end"))
      .def("setState", int_setter(&ProgressSubject::setState), py::arg("state"))
      .def("addToState", int_setter(&ProgressSubject::addToState), py::arg("amount"))
      .def("getEnd", &ProgressSubject::getEnd)
      .def("getState", &ProgressSubject::getState)
      .def("getPercent", [](ProgressSubject& s) { return figure(s.getPercent()); })
      .def("getTimeSpend", [](ProgressSubject& s) { return figure(s.getTimeSpend()); })
      .def("getTimeLeft", &ProgressSubject::getTimeLeft)
      .def("getSpeed", &ProgressSubject::getSpeed);

  py::class_<MessageSubjectProxy, ProgressSubject, ChoiceSubject, Holder<MessageSubjectProxy>>
      proxy(m, "MessageSubjectProxy");
  def_init(proxy, &progress_options, &choice_options);
  // Observed changes, for sources that call a proxy from a script.
  proxy
      .def(
          "messageChanged",
          [](MessageSubjectProxy& p, py::handle subject, py::handle message) {
            int64_t severity = coerce_int(subject.attr("getSeverity")());
            std::string text = coerce_text(message);
            py::gil_scoped_release release;
            p.setMessage(std::move(text), severity);
          },
          py::arg("subject"), py::arg("message"))
      .def(
          "selectedIndexesChanged",
          [](MessageSubjectProxy& p, py::handle, py::handle indexes) { set_selection(p, indexes); },
          py::arg("subject"), py::arg("selectedIndexes"))
      .def(
          "choicesChanged",
          [](MessageSubjectProxy& p, py::handle, py::handle choices) { set_choices(p, choices); },
          py::arg("subject"), py::arg("choices"))
      .def(
          "progressChanged",
          [](MessageSubjectProxy& p, py::handle, py::handle state, py::handle, py::handle,
             py::handle, py::handle) { int_setter (&ProgressSubject::setState)(p, state); },
          py::arg("subject"), py::arg("state"), py::arg("percent"), py::arg("timeSpend"),
          py::arg("timeLeft"), py::arg("speed"))
      .def(
          "endChanged",
          [](MessageSubjectProxy& p, py::handle, py::handle end) {
            int_setter (&ProgressSubject::setEnd)(p, end);
          },
          py::arg("subject"), py::arg("end"));

  py::class_<ChoiceSubjectProxy, MessageSubjectProxy, Holder<ChoiceSubjectProxy>> choice_proxy(
      m, "ChoiceSubjectProxy");
  def_init(choice_proxy, &progress_options, &choice_options);
  py::class_<ProgressSubjectProxy, MessageSubjectProxy, Holder<ProgressSubjectProxy>>
      progress_proxy(m, "ProgressSubjectProxy");
  def_init(progress_proxy, &progress_options, &choice_options);
}

}  // namespace zorv::python
