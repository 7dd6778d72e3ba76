// System hooks in the scripting package: the hook base classes (their
// default methods leave arguments and results unchanged), registration, the
// live `hooks` list, and the bridge that lets C++ operations call script
// hooks by method name.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/system_hooks.h"
#include "python/value_cast.h"
#include "system/file_tree.h"
#include "system/hooks.h"

namespace zorv::python {

namespace {

struct Converter {
  std::type_index type;
  std::function<py::object(const system::HookValue&)> to_python;
  std::function<std::optional<system::HookValue>(py::handle)> from_python;
};

std::vector<Converter>& converters() {
  static auto* list = new std::vector<Converter>;
  return *list;
}

// Filled while the package is imported (GIL held), read afterwards.
std::vector<NativeHookBinding>& native_bindings() {
  static auto* list = new std::vector<NativeHookBinding>;
  return *list;
}

// A script object held by C++; released with the GIL on whatever thread
// drops the last reference.
struct HeldObject {
  PyObject* object;
  explicit HeldObject(py::handle h) : object(h.inc_ref().ptr()) {}
  ~HeldObject() {
    if (!Py_IsInitialized()) return;
    py::gil_scoped_acquire gil;
    Py_DECREF(object);
  }
  py::object get() const { return py::reinterpret_borrow<py::object>(object); }
};

// A progress subject of a script, driven by method name.
class PythonProgress : public system::ProgressReporter {
 public:
  explicit PythonProgress(py::handle object) : held_(object) {}
  void reset() override { call("reset"); }
  void setEnd(int64_t end) override { call("setEnd", end); }
  void setMessage(const std::string& message) override { call("setMessage", message); }
  void addToState(int64_t amount) override { call("addToState", amount); }
  void setState(int64_t state) override { call("setState", state); }
  py::object object() const { return held_.get(); }

 private:
  template <typename... Args>
  void call(const char* method, Args&&... args) {
    py::gil_scoped_acquire gil;
    call_python([&] { held_.get().attr(method)(std::forward<Args>(args)...); });
  }
  HeldObject held_;
};

// A bound ProgressSubject: driven directly (no GIL per call), while hooks
// still receive the script's own object.
class BoundProgress : public system::SubjectProgress {
 public:
  BoundProgress(std::shared_ptr<ProgressSubject> subject, py::handle object)
      : SubjectProgress(std::move(subject)), held_(object) {}
  py::object object() const { return held_.get(); }

 private:
  HeldObject held_;
};

class PythonSystemHook : public system::SystemHook {
 public:
  explicit PythonSystemHook(py::handle object) : held_(object) {}
  const void* identity() const override { return held_.object; }
  py::object object() const { return held_.get(); }

  std::optional<system::HookArgs> call(std::string_view method, const system::HookArgs& args,
                                       const Value& kwargs, std::exception_ptr error) override {
    py::gil_scoped_acquire gil;
    return call_python([&]() -> std::optional<system::HookArgs> {
      py::object self = held_.get();
      std::string name(method);
      if (!py::hasattr(self, name.c_str())) return std::nullopt;
      py::list positional;
      for (const auto& a : args) positional.append(hook_value_to_python(a));
      // The error leaving the operation after the error_ hooks is this very object.
      if (error) positional.append(exception_object(error, Origin::kRemember));
      py::dict named;
      if (kwargs.is_map())
        for (const auto& [k, v] : kwargs.as_map()) named[py::str(k)] = from_value(v);
      py::object ret = self.attr(name.c_str())(*py::tuple(positional), **named);
      system::HookArgs out;
      // A pre_ method returns the new arguments: a tuple gives several.
      if (method.substr(0, 4) == "pre_" && py::isinstance<py::tuple>(ret)) {
        for (auto item : ret) out.push_back(hook_value_from_python(item));
      } else {
        out.push_back(hook_value_from_python(ret));
      }
      return out;
    });
  }

 private:
  HeldObject held_;
};

class IdentityOnly : public system::SystemHook {
 public:
  explicit IdentityOnly(const void* id) : id_(id) {}
  const void* identity() const override { return id_; }

 private:
  const void* id_;
};

py::object hook_object(const system::SystemHookPtr& hook) {
  if (auto* p = dynamic_cast<PythonSystemHook*>(hook.get())) return p->object();
  return native_hook_object(hook);
}

// The identity a script object is registered under.
const void* identity_of(py::handle hook) {
  if (auto native = native_system_hook(hook)) return native->identity();
  return hook.ptr();
}

}  // namespace

void register_native_hook(NativeHookBinding binding) {
  native_bindings().push_back(std::move(binding));
}

system::SystemHookPtr native_system_hook(py::handle object) {
  for (const auto& b : native_bindings())
    if (auto hook = b.system_hook(object)) return hook;
  return nullptr;
}

depot::RepositoryHookPtr native_repository_hook(py::handle object) {
  for (const auto& b : native_bindings())
    if (auto hook = b.repository_hook(object)) return hook;
  return nullptr;
}

py::object native_hook_object(const system::SystemHookPtr& hook) {
  for (const auto& b : native_bindings())
    if (py::object o = b.system_object(hook); !o.is_none()) return o;
  return py::none();
}

py::object native_hook_object(const depot::RepositoryHookPtr& hook) {
  for (const auto& b : native_bindings())
    if (py::object o = b.repository_object(hook); !o.is_none()) return o;
  return py::none();
}

void register_hook_object(std::type_index type,
                          std::function<py::object(const system::HookValue&)> to_python,
                          std::function<std::optional<system::HookValue>(py::handle)> from_python) {
  converters().push_back({type, std::move(to_python), std::move(from_python)});
}

py::object hook_value_to_python(const system::HookValue& value) {
  if (!value.is_object()) return from_value(value.value);
  if (auto progress = value.as<system::ProgressReporter>()) {
    if (auto* p = dynamic_cast<PythonProgress*>(progress.get())) return p->object();
    if (auto* p = dynamic_cast<BoundProgress*>(progress.get())) return p->object();
    if (auto* p = dynamic_cast<system::SubjectProgress*>(progress.get()))
      return py::cast(p->subject());
  }
  for (const auto& c : converters())
    if (c.type == value.type) return c.to_python(value);
  return py::none();
}

system::HookValue hook_value_from_python(py::handle object) {
  for (const auto& c : converters())
    if (auto v = c.from_python(object)) return *v;
  try {
    return system::HookValue(to_value(object));
  } catch (const Exception&) {
    // Not a plain value: an object that passes through (a progress subject).
    return progress_from_python(object);
  }
}

system::HookValue progress_from_python(py::handle object) {
  return system::HookValue::of<system::ProgressReporter>(progress_reporter(object));
}

std::shared_ptr<system::ProgressReporter> progress_reporter(py::handle object) {
  if (object.is_none()) return nullptr;
  // Exactly the bound class: a script subclass may override methods in Python.
  if (py::type::of(object).is(py::type::of<ProgressSubject>()))
    return std::make_shared<BoundProgress>(object.cast<std::shared_ptr<ProgressSubject>>(), object);
  return std::make_shared<PythonProgress>(object);
}

void init_area_system_hooks(py::module_& m) {
  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  exec_source("zorv/_system_hooks.py", ns);
  m.attr("SystemSpecificHook") = ns["SystemSpecificHook"];
  m.attr("SystemHook") = ns["SystemHook"];

  m.def("addSystemHook", [](py::object hook) {
    system::SystemHookPtr native = native_system_hook(hook);
    system::addSystemHook(native ? native : std::make_shared<PythonSystemHook>(hook));
  });
  m.def("removeSystemHook", [](py::object hook) {
    IdentityOnly id(identity_of(hook));
    py::gil_scoped_release release;
    system::removeSystemHook(id);
  });

  // `hooks`: the registered hooks as a live, read-only sequence.
  struct HookList {};
  py::class_<HookList>(m, "_SystemHookList")
      .def("__len__", [](const HookList&) { return system::hooks().size(); })
      .def("__getitem__",
           [](const HookList&, int64_t i) {
             auto list = system::hooks();
             int64_t n = static_cast<int64_t>(list.size());
             if (i < 0) i += n;
             if (i < 0 || i >= n) throw py::index_error("list index out of range");
             return hook_object(list[static_cast<size_t>(i)]);
           })
      .def("__iter__",
           [](const HookList&) {
             py::list out;
             for (const auto& h : system::hooks()) out.append(hook_object(h));
             return py::iter(out);
           })
      .def("__contains__",
           [](const HookList&, py::object hook) {
             const void* id = identity_of(hook);
             for (const auto& h : system::hooks())
               if (h->identity() == id) return true;
             return false;
           })
      .def("__repr__", [](const HookList&) {
        py::list out;
        for (const auto& h : system::hooks()) out.append(hook_object(h));
        return py::repr(out);
      });
  m.attr("hooks") = HookList{};
}

}  // namespace zorv::python
