// The object model in Python: one pybind11 class BaseObject over ModelObject,
// and the other 40 classes generated from the class tables in a loop (see
// kModelClasses). A Python object and its C++ object are one instance: the
// wrapper holds the shared_ptr, and C++ objects reach Python as the wrapper
// already made for them (or a new one of the right class).
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/model/class_info.h"
#include "foundation/model/hardware.h"
#include "foundation/model/model_object.h"
#include "foundation/model/wire.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {
namespace {

using model::ClassInfo;

// Functions here return objects as Value so that they reach Python through
// object_to_python (the right class, the existing wrapper).

// Python class of every ClassInfo, by index; filled once at import.
std::vector<PyObject*>& python_classes() {
  static std::vector<PyObject*> classes;
  return classes;
}

const ClassInfo& class_of(py::handle cls) {
  return model::get_object_type(py::getattr(cls, "_zorv_class").cast<std::string>());
}

py::object object_to_python(const ObjectPtr& obj) {
  static const py::detail::type_info* tinfo = py::detail::get_type_info(typeid(ModelObject));
  if (py::handle existing = py::detail::find_registered_python_instance(obj.get(), tinfo))
    return py::reinterpret_borrow<py::object>(existing);
  const auto& classes = python_classes();
  size_t index = static_cast<size_t>(obj->cls().index);
  if (index >= classes.size() || !classes[index]) return py::cast(obj);
  // A new wrapper of the object's own class, set up the way __init__ does it.
  py::handle cls(classes[index]);
  py::object inst = cls.attr("__new__")(cls);
  auto* raw = reinterpret_cast<py::detail::instance*>(inst.ptr());
  auto v_h = raw->get_value_and_holder(tinfo);
  ObjectPtr holder = obj;
  v_h.value_ptr() = holder.get();
  v_h.type->init_instance(raw, &holder);
  return inst;
}

ObjectPtr object_from_python(py::handle obj) {
  if (py::isinstance<ModelObject>(obj)) return obj.cast<ObjectPtr>();
  return nullptr;
}

Map map_of(py::handle dict) {
  Value v = to_value(dict);
  if (!v.is_map()) throw TypeError("expected a dict, got " + v.type_name());
  return std::move(v.as_map());
}

// Makes `dict` show what fromHash did to its copy `map`: entries gone from the
// map are deleted, entries new or changed in the map are written.
void mirror(py::dict dict, const Map& map) {
  std::vector<py::object> gone;
  for (auto item : dict)
    if (!py::isinstance<py::str>(item.first) || !map.contains(item.first.cast<std::string>()))
      gone.push_back(py::reinterpret_borrow<py::object>(item.first));
  for (auto& key : gone) PyDict_DelItem(dict.ptr(), key.ptr());
  for (const auto& [key, value] : map) {
    py::str k(key);
    if (!dict.contains(k) || !(to_value(dict[k]) == value)) dict[k] = from_value(value);
  }
}

bool copy_switch(py::module_& m) {
  return m.attr("BaseObject").attr("copy_from_hash").cast<bool>();
}

ObjectPtr from_hash_py(py::module_& m, const ClassInfo& cls, py::handle hash) {
  if (!py::isinstance<py::dict>(hash)) {
    Map copy = map_of(hash);
    return model::from_hash(cls, std::move(copy));
  }
  Map map = map_of(hash);
  if (copy_switch(m)) return model::from_hash(cls, std::move(map));
  try {
    ObjectPtr obj = model::from_hash(cls, map);
    mirror(py::reinterpret_borrow<py::dict>(hash), map);
    return obj;
  } catch (...) {
    mirror(py::reinterpret_borrow<py::dict>(hash), map);
    throw;
  }
}

std::string lower_first(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

py::object get_attribute(const ObjectPtr& obj, const std::string& name) {
  if (const Value* v = obj->attributes().get(name)) return from_value(*v);
  if (name.size() > 3 && (name.rfind("get", 0) == 0 || name.rfind("set", 0) == 0)) {
    std::string attribute = lower_first(name.substr(3));
    if (obj->has(attribute) || obj->has_setter(attribute)) {
      if (name[0] == 'g')
        return py::cpp_function([obj, attribute]() { return from_value(obj->get(attribute)); },
                                py::name(name.c_str()));
      return py::cpp_function([obj, attribute](const Value& value) { obj->set(attribute, value); },
                              py::name(name.c_str()), py::arg("value"));
    }
  }
  throw py::attribute_error("'" + obj->class_name() + "' object has no attribute '" + name + "'");
}

void bind_base_object(py::module_& m) {
  py::class_<ModelObject, std::shared_ptr<ModelObject>> base(m, "BaseObject");
  base.def(
      "__init__",
      [](py::detail::value_and_holder& v_h, py::args args, py::kwargs kwargs) {
        py::handle type(reinterpret_cast<PyObject*>(Py_TYPE(v_h.inst)));
        const ClassInfo& cls = class_of(type);
        std::vector<Value> positional;
        for (auto a : args) positional.push_back(to_value(a));
        Map named;
        for (auto item : kwargs) named.set(item.first.cast<std::string>(), to_value(item.second));
        std::shared_ptr<ModelObject> obj =
            model::construct(cls, std::move(positional), std::move(named));
        v_h.value_ptr() = obj.get();
        v_h.type->init_instance(v_h.inst, &obj);
      },
      py::detail::is_new_style_constructor());
  base.def("getIdent", &ModelObject::get_ident, py::arg("returnType") = "unicode")
      .def("getIdentAttributes",
           [](const ModelObject& o) { return py::tuple(py::cast(o.ident_attributes())); })
      .def("getForeignIdAttributes",
           [](const ModelObject& o) { return o.cls().foreign_id_attributes; })
      .def("getBackendMethodPrefix",
           [](const ModelObject& o) { return o.cls().backend_method_prefix; })
      .def("getType", [](const ModelObject& o) { return o.class_name(); })
      .def("setDefaults", &ModelObject::set_defaults)
      .def("emptyValues", &ModelObject::empty_values, py::arg("keepAttributes") = Value())
      .def("update", &ModelObject::update, py::arg("updateObject"),
           py::arg("updateWithNoneValues") = true)
      .def("setGeneratedDefault", &ModelObject::set_generated_default, py::arg("flag") = true)
      .def("isGeneratedDefault", &ModelObject::is_generated_default)
      .def(
          "clone", [](const ModelObject& o, bool ident_only) { return Value(o.clone(ident_only)); },
          py::arg("identOnly") = false)
      .def("toHash", [](const ModelObject& o) { return Value(o.to_hash()); })
      .def("to_hash", [](const ModelObject& o) { return Value(o.to_hash()); })
      .def("serialize", [](const ModelObject& o) { return Value(o.serialize()); })
      .def("to_json", &ModelObject::to_json)
      .def("toJson", &ModelObject::to_json)
      .def("_version", &ModelObject::version)
      .def("__eq__",
           [](const ModelObject& a, py::handle b) {
             return py::isinstance<ModelObject>(b) && a.equals(b.cast<const ModelObject&>());
           })
      .def("__ne__",
           [](const ModelObject& a, py::handle b) {
             return !(py::isinstance<ModelObject>(b) && a.equals(b.cast<const ModelObject&>()));
           })
      .def("__hash__", [](const ModelObject& o) { return static_cast<Py_hash_t>(o.hash() >> 1); })
      .def("__str__", &ModelObject::repr)
      .def("__repr__", &ModelObject::repr)
      .def("__getattr__",
           [](const ObjectPtr& o, const std::string& name) { return get_attribute(o, name); })
      .def("__setattr__",
           [](py::object self, const std::string& name, py::object value) {
             if (name.rfind("__", 0) == 0) {
               py::str key(name);
               if (PyObject_GenericSetAttr(self.ptr(), key.ptr(), value.ptr()) != 0)
                 throw py::error_already_set();
               return;
             }
             self.cast<ModelObject&>().set_raw(name, to_value(value));
           })
      .def("__delattr__", [](ModelObject& o, const std::string& name) {
        if (!o.erase(name))
          throw py::attribute_error("'" + o.class_name() + "' object has no attribute '" + name +
                                    "'");
      });
}

void bind_helpers(py::module_& m) {
  m.def("_model_class_table", [] {
    py::list rows;
    for (const ClassInfo* c : model::object_classes()) {
      py::list params;
      for (const auto& p : c->params)
        params.append(py::make_tuple(p.name, p.required, from_value(p.default_value)));
      rows.append(py::make_tuple(c->name, c->base ? c->base->name : std::string(), params,
                                 c->takes_further_attributes));
    }
    return rows;
  });
  m.def("_model_register_classes", [](py::list classes) {
    auto& out = python_classes();
    out.clear();
    for (auto c : classes) out.push_back(py::reinterpret_borrow<py::object>(c).release().ptr());
  });
  m.def("model_export_names", &model::model_export_names);
  m.def("_model_sub_classes", [](const std::string& name) {
    std::vector<std::string> out;
    for (const ClassInfo* s : model::get_object_type(name).sub_classes) out.push_back(s->name);
    return out;
  });
  m.def("_model_foreign_ids", [](const std::string& n) {
    return model::get_foreign_id_attributes(model::get_object_type(n));
  });
  m.def("_model_method_prefix", [](const std::string& n) {
    return model::get_backend_method_prefix(model::get_object_type(n));
  });
  m.def("_model_mandatory_args", [](const std::string& n) {
    return model::mandatory_constructor_args(model::get_object_type(n));
  });
  m.def("_model_ident_attributes", [](const std::string& n) {
    return model::get_ident_attributes(model::get_object_type(n));
  });
  m.def("_model_possible_attributes", [](const std::string& n) {
    return model::get_possible_class_attributes(model::get_object_type(n));
  });
  m.def("_model_from_hash", [m](const std::string& n, py::handle hash) mutable {
    return Value(from_hash_py(m, model::get_object_type(n), hash));
  });
  m.def("_model_decode_ident", [](const std::string& n, py::dict hash) {
    Map map = map_of(hash);
    model::decode_ident(model::get_object_type(n), map);
    mirror(hash, map);
    return hash;
  });
  m.def("objects_differ", &model::objects_differ, py::arg("obj1"), py::arg("obj2"),
        py::arg("exclude_attributes") = Value());
  m.def("_model_serialize", &model::serialize, py::arg("obj"), py::arg("deep") = false);
  m.def("_model_redacted_repr", [](const Value& v) { return model::redacted_repr(v); });
  m.def("_model_log_error", [](const std::string& text) {
    logging::get_logger("zorvcommon.general").log(logging::ERROR, text);
  });
  m.def("_model_json_decode", [](py::bytes data) {
    return model::from_json(Value::bytes(std::string(data)), Value(), true);
  });
  m.def("_model_json_encode", [](const Value& v) { return model::to_json(v); });
  m.def("_model_force_object_class", [](const Value& v, const std::string& n) {
    return Value(model::forceObjectClass(v, model::get_object_type(n)));
  });
  m.def("_model_set_hardware_config", [](const std::string& n, const Value& config) {
    model::setHardwareConfig(model::get_object_type(n), config);
  });
  m.def("_model_hardware_attributes", [](const std::string& n) {
    return Value(*model::hardware_attributes(model::get_object_type(n)));
  });
  m.def("_model_to_audit_hardware",
        [](const ModelObject& o) { return Value(model::toAuditHardware(o)); });
}

}  // namespace

void init_area_model(py::module_& m) {
  set_object_conversion(ObjectConversion{object_to_python, object_from_python});
  bind_base_object(m);
  bind_helpers(m);
  exec_source("zorv/_model.py", m.attr("__dict__"));
}

}  // namespace zorv::python
