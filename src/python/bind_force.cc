// Coercion functions and validators for scripts. The C++ functions do the
// work; script objects that are no plain value are read through their own
// str()/int()/float(), and the list shapes (identity of elements, lazily
// produced sequences) are kept the Python way.
#include <pybind11/stl.h>

#include <ctime>
#include <optional>
#include <string>

#include "foundation/errors.h"
#include "foundation/force/force.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

constexpr const char* kListVariants[][2] = {
    {"forceStringList", "forceString"},
    {"forceUnicodeLowerList", "forceStringLower"},
    {"forceBoolList", "forceBool"},
    {"forceIntList", "forceInt"},
    {"forceDictList", "forceDict"},
    {"forceHostIdList", "forceFqdn"},
    {"forceProductVersionList", "forceProductVersion"},
    {"forcePackageVersionList", "forcePackageVersion"},
    {"forceProductIdList", "forceProductId"},
    {"forceActionRequestList", "forceActionRequest"},
    {"forceGroupTypeList", "forceGroupType"},
    {"forceGroupIdList", "forceGroupId"},
    {"forceObjectIdList", "forceObjectId"},
    {"forceLicenseContractIdList", "forceLicenseContractId"},
    {"forceSoftwareLicenseIdList", "forceSoftwareLicenseId"},
    {"forceLicensePoolIdList", "forceLicensePoolId"},
    {"forceLanguageCodeList", "forceLanguageCode"},
    {"forceArchitectureList", "forceArchitecture"},
};

constexpr const char* kSecondNames[][2] = {
    {"forceUnicode", "forceString"},
    {"forceUnicodeLower", "forceStringLower"},
    {"forceUnicodeUpper", "forceStringUpper"},
    {"forceUnicodeList", "forceStringList"},
    {"forceHostId", "forceFqdn"},
    {"forceIpAddress", "forceIPAddress"},
    {"forceUserId", "forceUsername"},
};

py::handle g_module;

bool is_instance(py::handle obj, const char* module, const char* name) {
  return py::isinstance(obj, py::module_::import(module).attr(name));
}

// The object as a plain value, or nothing for script objects that are none.
// Integers beyond 64 bits become their decimal text, which the number
// readers refuse with their own message and the text functions keep.
std::optional<Value> plain_value(py::handle obj) {
  try {
    return to_value(obj);
  } catch (const TypeError&) {
    return std::nullopt;
  } catch (const ValueError&) {
    if (PyLong_Check(obj.ptr())) return Value(std::string(py::str(obj)));
    throw;
  }
}

// A value for the text-based functions: plain values as they are, any other
// script object as its str() (a ZorvError as its debug form).
Value text_arg(py::handle obj) {
  if (auto v = plain_value(obj)) return *v;
  if (py::isinstance(obj, g_module.attr("ZorvError"))) return Value(std::string(py::repr(obj)));
  return Value(std::string(py::str(obj)));
}

// Numbers given as script objects (Decimal, Fraction, ...) go through their
// own conversion; everything else as for texts.
Value number_arg(py::handle obj, const char* conversion, const char* builtin) {
  if (auto v = plain_value(obj)) return *v;
  if (py::hasattr(obj, conversion)) {
    py::object number = py::module_::import("builtins").attr(builtin)(obj);
    if (auto v = plain_value(number)) return *v;
  }
  return text_arg(obj);
}

using TextFunction = std::string (*)(const Value&);

void def_text(py::module_& m, const char* name, TextFunction f, const char* arg = "var") {
  m.def(
      name, [f](py::handle var) { return f(text_arg(var)); }, py::arg(arg));
}

void def_optional(py::module_& m, const char* name, std::optional<std::string> (*f)(const Value&)) {
  m.def(
      name, [f](py::handle var) { return f(text_arg(var)); }, py::arg("var"));
}

py::object struct_time(const std::tm& t) {
  py::tuple fields =
      py::make_tuple(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     (t.tm_wday + 6) % 7, t.tm_yday + 1, t.tm_isdst,
                     t.tm_zone ? py::object(py::str(t.tm_zone)) : py::object(py::none()),
                     static_cast<long>(t.tm_gmtoff));
  return py::module_::import("time").attr("struct_time")(fields);
}

// An address or network value of the ipaddress module counts as its text.
Value address_arg(py::handle obj, const char* kind_v4, const char* kind_v6, const char* message) {
  if (is_instance(obj, "ipaddress", kind_v4) || is_instance(obj, "ipaddress", kind_v6))
    return Value(std::string(py::str(obj)));
  if (auto v = plain_value(obj)) return *v;
  throw ValueError(message + std::string(py::str(obj)) + "'");
}

void bind_basic(py::module_& m) {
  m.def(
      "forceString",
      [](py::handle var) -> py::object {
        if (py::isinstance<py::str>(var)) return py::reinterpret_borrow<py::object>(var);
        return py::str(forceString(text_arg(var)));
      },
      py::arg("var"));
  def_text(m, "forceStringLower", forceStringLower);
  def_text(m, "forceStringUpper", forceStringUpper);
  m.def(
      "forceBool",
      [](py::handle var) {
        if (auto v = plain_value(var)) return forceBool(*v);
        int truth = PyObject_IsTrue(var.ptr());
        if (truth < 0) throw py::error_already_set();
        return truth == 1;
      },
      py::arg("var"));
  m.def(
      "forceInt", [](py::handle var) { return forceInt(number_arg(var, "__int__", "int")); },
      py::arg("var"));
  m.def(
      "forceUnsignedInt",
      [](py::handle var) { return forceUnsignedInt(number_arg(var, "__int__", "int")); },
      py::arg("var"));
  m.def(
      "forceOct", [](py::handle var) { return forceOct(text_arg(var)); }, py::arg("var"));
  m.def(
      "forceFloat",
      [](py::handle var) { return forceFloat(number_arg(var, "__float__", "float")); },
      py::arg("var"));
  m.def(
      "forceDict",
      [](py::handle var) -> py::object {
        if (var.is_none()) return py::dict();
        if (py::isinstance<py::dict>(var)) return py::reinterpret_borrow<py::object>(var);
        throw ValueError("Not a dict '" + forceString(text_arg(var)) + "'");
      },
      py::arg("var"));
  m.def(
      "forceTime",
      [](py::handle var) -> py::object {
        if (is_instance(var, "time", "struct_time")) return py::reinterpret_borrow<py::object>(var);
        return struct_time(forceTime(text_arg(var)));
      },
      py::arg("var"));
  m.def(
      "forceUUID",
      [](py::handle var) -> py::object {
        if (is_instance(var, "uuid", "UUID")) return py::reinterpret_borrow<py::object>(var);
        return py::module_::import("uuid").attr("UUID")(forceUUIDString(text_arg(var)));
      },
      py::arg("var"));
  m.def(
      "forceUUIDString",
      [](py::handle var) -> std::string {
        if (is_instance(var, "uuid", "UUID")) return py::str(var);
        return forceUUIDString(text_arg(var));
      },
      py::arg("var"));
}

void bind_validators(py::module_& m) {
  const std::pair<const char*, TextFunction> text_functions[] = {
      {"forceHardwareVendorId", forceHardwareVendorId},
      {"forceHardwareDeviceId", forceHardwareDeviceId},
      {"forceUsername", forceUsername},
      {"forceFqdn", forceFqdn},
      {"forceNetmask", forceNetmask},
      {"forceUrl", forceUrl},
      {"forceZorvHostKey", forceZorvHostKey},
      {"forceProductVersion", forceProductVersion},
      {"forcePackageVersion", forcePackageVersion},
      {"forceObjectId", forceObjectId},
      {"forceProductId", forceProductId},
      {"forceGroupId", forceGroupId},
      {"forcePackageCustomName", forcePackageCustomName},
      {"forceProductPropertyId", forceProductPropertyId},
      {"forceConfigId", forceConfigId},
      {"forceEmailAddress", forceEmailAddress},
      {"forceDomain", forceDomain},
      {"forceHostname", forceHostname},
      {"forceLicenseContractId", forceLicenseContractId},
      {"forceSoftwareLicenseId", forceSoftwareLicenseId},
      {"forceLicensePoolId", forceLicensePoolId},
      {"forceArchitecture", forceArchitecture},
      {"forceProductType", forceProductType},
      {"forceProductPropertyType", forceProductPropertyType},
      {"forceGroupType", forceGroupType},
      {"forceProductTargetConfiguration", forceProductTargetConfiguration},
      {"forceInstallationStatus", forceInstallationStatus},
      {"forceHardwareAddress", forceHardwareAddress},
      {"forceHostAddress", forceHostAddress},
      {"forceFilename", forceFilename},
      {"forceActionProgress", forceActionProgress},
  };
  for (const auto& [name, f] : text_functions) def_text(m, name, f);
  def_text(m, "forceZorvTimestamp", forceZorvTimestamp, "value");
  def_text(m, "forceLanguageCode", forceLanguageCode, "value");
  def_optional(m, "forceActionRequest", forceActionRequest);
  def_optional(m, "forceActionResult", forceActionResult);
  def_optional(m, "forceRequirementType", forceRequirementType);
  m.def(
      "forceProductPriority",
      [](py::handle var) { return forceProductPriority(number_arg(var, "__int__", "int")); },
      py::arg("var"));
  m.def(
      "forceAuditState",
      [](py::handle var) { return forceAuditState(number_arg(var, "__int__", "int")); },
      py::arg("var"));
  m.def(
      "forceIPAddress",
      [](py::handle value) {
        return forceIPAddress(
            address_arg(value, "IPv4Address", "IPv6Address", "Invalid ip address: '"));
      },
      py::arg("value"));
  m.def(
      "forceNetworkAddress",
      [](py::handle value) {
        return forceNetworkAddress(
            address_arg(value, "IPv4Network", "IPv6Network", "Invalid network address: '"));
      },
      py::arg("value"));
}

}  // namespace

void init_area_force(py::module_& m) {
  g_module = m;
  bind_basic(m);
  bind_validators(m);

  py::dict ns;
  ns["__name__"] = m.attr("__name__");
  ns["__builtins__"] = py::module_::import("builtins");
  exec_source("zorv/_force.py", ns);
  for (const char* name :
       {"forceList", "forceUniqueList", "args", "OperatingSystem", "Architecture"}) {
    py::object item = ns[name];
    if (py::hasattr(item, "__module__")) item.attr("__module__") = m.attr("__name__");
    m.attr(name) = item;
  }
  for (const auto& [name, element] : kListVariants)
    m.attr(name) = ns["_list_variant"](name, m.attr(element));
  for (const auto& [second, first] : kSecondNames) m.attr(second) = m.attr(first);

  py::object re_compile = py::module_::import("re").attr("compile");
  for (const auto& p : force_patterns())
    m.attr(std::string(p.name).c_str()) = re_compile(std::string(p.text));
  py::list exports;
  for (auto name : force_export_names()) exports.append(std::string(name));
  m.attr("FORCE_EXPORTS") = py::tuple(exports);
}

}  // namespace zorv::python
