// The backend framework for scripts and tests: backend stacks callable by
// method name (`stack.host_getObjects(...)` or `stack._call(name, ...)`),
// their interface records, modification listeners written in Python, and
// describeInterface. Calls release the GIL; listeners take it back.
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/config_data_backend.h"
#include "backend/depotserver.h"
#include "backend/extended_config_data_backend.h"
#include "backend/host_control.h"
#include "backend/memory_backend.h"
#include "backend/modification_tracking.h"
#include "foundation/force/force.h"
#include "python/bind_backend_support.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

using namespace zorv::backend;

Map options_of(const py::kwargs& kwargs, Backend** context) {
  Map options;
  for (auto item : kwargs) {
    std::string name = py::str(item.first);
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "context") {
      if (!item.second.is_none()) *context = item.second.cast<Backend*>();
      continue;
    }
    options.set(name, to_value(item.second));
  }
  return options;
}

namespace {

Value call_backend(Backend& backend, const std::string& name, const py::args& args,
                   const py::kwargs& kwargs) {
  std::vector<Value> positional;
  for (auto item : args) positional.push_back(to_value(item));
  Map named;
  for (auto item : kwargs) named.set(py::str(item.first), to_value(item.second));
  py::gil_scoped_release release;
  // One argument (a list of objects, say) goes in without a copy.
  if (named.empty() && positional.size() == 1)
    return backend.call_one(name, std::move(positional[0]));
  return backend.call(name, positional, named);
}

py::object method_by_name(const std::shared_ptr<Backend>& backend, const std::string& name) {
  return py::cpp_function(
      [backend, name](py::args args, py::kwargs kwargs) {
        return from_value(call_backend(*backend, name, args, kwargs));
      },
      py::name(name.c_str()));
}

// A listener written in Python: its methods are looked up by name, so any
// object with some of them will do.
class PyListener : public BackendModificationListener {
 public:
  explicit PyListener(py::object listener) : listener_(std::move(listener)) {}
  ~PyListener() override {
    py::gil_scoped_acquire gil;
    listener_ = py::object();
  }
  void objectInserted(Backend& backend, const Value& obj) override {
    fire("objectInserted", backend, &obj);
  }
  void objectUpdated(Backend& backend, const Value& obj) override {
    fire("objectUpdated", backend, &obj);
  }
  void objectsDeleted(Backend& backend, const Value& objs) override {
    fire("objectsDeleted", backend, &objs);
  }
  void backendModified(Backend& backend) override { fire("backendModified", backend, nullptr); }
  bool equals(const BackendModificationListener& other) const override {
    auto* o = dynamic_cast<const PyListener*>(&other);
    if (!o) return false;
    py::gil_scoped_acquire gil;
    return call_python([&] { return listener_.equal(o->listener_); });
  }

 private:
  void fire(const char* name, Backend& backend, const Value* value) {
    py::gil_scoped_acquire gil;
    call_python([&] {
      py::object method = py::getattr(listener_, name, py::none());
      if (method.is_none()) return;
      py::object self = py::cast(backend.shared_from_this());
      if (value)
        method(self, from_value(*value));
      else
        method(self);
    });
  }
  py::object listener_;
};

}  // namespace

void init_area_backend(py::module_& m) {
  py::class_<Backend, std::shared_ptr<Backend>>(m, "Backend", py::dynamic_attr())
      .def(py::init([](py::kwargs kwargs) {
        Backend* context = nullptr;
        Map options = options_of(kwargs, &context);
        return std::make_shared<Backend>(options, context);
      }))
      .def("_call",
           [](Backend& b, const std::string& name, py::args args, py::kwargs kwargs) {
             return from_value(call_backend(b, name, args, kwargs));
           })
      .def("__getattr__",
           [](const std::shared_ptr<Backend>& b, const std::string& name) -> py::object {
             if (!b->has_method(name))
               throw py::attribute_error("'" + b->class_name() + "' object has no attribute '" +
                                         name + "'");
             return method_by_name(b, name);
           })
      .def("__dir__",
           [](py::object self) {
             py::list names = py::module_::import("builtins").attr("object").attr("__dir__")(self);
             for (const auto& [name, method] : self.cast<Backend&>().methods().entries())
               names.append(py::str(name));
             return names;
           })
      .def(
          "_setContext", [](Backend& b, Backend* context) { b._setContext(context); },
          py::keep_alive<1, 2>())
      .def("_getContext", [](Backend& b) { return b.context().shared_from_this(); })
      .def("_objectHashMatches",
           [](Backend& b, const Value& obj_hash, py::kwargs filter) {
             Map f;
             for (auto item : filter) f.set(py::str(item.first), to_value(item.second));
             return b._objectHashMatches(forceDict(obj_hash).as_map(), f);
           })
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](Backend& b, py::object, py::object, py::object) {
             {
               py::gil_scoped_release release;
               b.backend_exit();
             }
             return false;
           })
      .def("__repr__", &Backend::text_form)
      .def("__str__", &Backend::text_form);

  py::class_<ConfigDataBackend, Backend, std::shared_ptr<ConfigDataBackend>>(m, "ConfigDataBackend")
      .def(py::init([](py::kwargs kwargs) {
        Backend* context = nullptr;
        Map options = options_of(kwargs, &context);
        return std::make_shared<ConfigDataBackend>(options, context);
      }));
  py::class_<MemoryBackend, ConfigDataBackend, std::shared_ptr<MemoryBackend>>(m, "MemoryBackend")
      .def(py::init([](py::kwargs kwargs) {
        Backend* context = nullptr;
        Map options = options_of(kwargs, &context);
        return std::make_shared<MemoryBackend>(options, context);
      }));
  py::class_<ExtendedBackend, Backend, std::shared_ptr<ExtendedBackend>>(m, "ExtendedBackend")
      .def(py::init([](std::shared_ptr<Backend> backend, bool overwrite, py::kwargs kwargs) {
             Backend* context = nullptr;
             Map options = options_of(kwargs, &context);
             return std::make_shared<ExtendedBackend>(backend, overwrite, options, context);
           }),
           py::arg("backend"), py::arg("overwrite") = true);
  py::class_<ExtendedConfigDataBackend, ExtendedBackend,
             std::shared_ptr<ExtendedConfigDataBackend>>(m, "ExtendedConfigDataBackend")
      .def(py::init([](std::shared_ptr<Backend> backend, bool overwrite, py::kwargs kwargs) {
             Backend* context = nullptr;
             Map options = options_of(kwargs, &context);
             return std::make_shared<ExtendedConfigDataBackend>(backend, overwrite, options,
                                                                context);
           }),
           py::arg("configDataBackend"), py::arg("overwrite") = true);
  py::class_<ModificationTrackingBackend, ExtendedBackend,
             std::shared_ptr<ModificationTrackingBackend>>(m, "ModificationTrackingBackend")
      .def(py::init([](std::shared_ptr<Backend> backend, bool overwrite) {
             return std::make_shared<ModificationTrackingBackend>(backend, overwrite);
           }),
           py::arg("backend"), py::arg("overwrite") = true)
      .def("addBackendChangeListener",
           [](ModificationTrackingBackend& b, py::object listener) {
             b.addBackendChangeListener(std::make_shared<PyListener>(listener));
           })
      .def("removeBackendChangeListener", [](ModificationTrackingBackend& b, py::object listener) {
        b.removeBackendChangeListener(PyListener(listener));
      });

  py::class_<BackendModificationListener, std::shared_ptr<BackendModificationListener>>(
      m, "BackendModificationListener", py::dynamic_attr())
      .def(py::init<>())
      .def("objectInserted", [](py::object, py::object, py::object) {})
      .def("objectUpdated", [](py::object, py::object, py::object) {})
      .def("objectsDeleted", [](py::object, py::object, py::object) {})
      .def("backendModified", [](py::object, py::object) {});

  py::class_<DepotserverBackend, ExtendedBackend, std::shared_ptr<DepotserverBackend>>(
      m, "DepotserverBackend")
      .def(py::init([](std::shared_ptr<Backend> backend, py::kwargs kwargs) {
             Backend* context = nullptr;
             Map options = options_of(kwargs, &context);
             py::gil_scoped_release release;
             return std::make_shared<DepotserverBackend>(backend, options, context);
           }),
           py::arg("backend"));
  py::class_<HostControlBackend, ExtendedBackend, std::shared_ptr<HostControlBackend>>(
      m, "HostControlBackend")
      .def(py::init([](std::shared_ptr<Backend> backend, py::kwargs kwargs) {
             Backend* context = nullptr;
             Map options = options_of(kwargs, &context);
             return std::make_shared<HostControlBackend>(backend, options, context);
           }),
           py::arg("backend"));
  py::class_<HostControlSafeBackend, HostControlBackend, std::shared_ptr<HostControlSafeBackend>>(
      m, "HostControlSafeBackend")
      .def(py::init([](std::shared_ptr<Backend> backend, py::kwargs kwargs) {
             Backend* context = nullptr;
             Map options = options_of(kwargs, &context);
             return std::make_shared<HostControlSafeBackend>(backend, options, context);
           }),
           py::arg("backend"));

  m.def("describeInterface", [](const Backend& b) { return describeInterface(b); });
}

}  // namespace zorv::python
