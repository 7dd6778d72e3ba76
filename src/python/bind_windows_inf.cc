// The INF records, registry value formatters, content hash and INFFile
// parser in the scripting package: zorv.inf and, where no other area uses the
// name, flat in zorv (zorv.Architecture stays the foundation's; this
// Architecture is zorv.inf.Architecture). Parsing releases the GIL.
#include <pybind11/stl.h>

#include "foundation/errors.h"
#include "foundation/text/utf8.h"
#include "python/bind_windows_support.h"
#include "python/case_insensitive_dict.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "windows/inf/inf_file.h"
#include "windows/inf/inf_model.h"
#include "windows/inf/registry_text.h"

namespace zorv::python {

namespace {

using namespace zorv::windows;

py::dict& helpers() {
  static py::dict* ns = nullptr;
  if (ns == nullptr) ns = new py::dict();
  return *ns;
}

py::object arch_object(InfArchitecture a) {
  return helpers()["Architecture"](std::string(architecture_value(a)));
}

py::object section_type_object(const std::optional<INFSectionType>& t) {
  if (!t) return py::none();
  return helpers()["INFSectionType"](std::string(section_type_value(*t)));
}

// Text is written as UTF-16LE, bytes as they are.
std::string raw_value(py::handle obj) {
  if (py::isinstance<py::bytes>(obj)) return obj.cast<std::string>();
  if (py::isinstance<py::str>(obj)) return utf8_to_utf16le(obj.cast<std::string>());
  throw TypeError("Expected text or bytes, got " + py::repr(obj).cast<std::string>());
}

int64_t to_int_arg(py::handle value, std::optional<int> base) {
  if (value.is_none()) return 0;
  if (py::isinstance<py::int_>(value)) return value.cast<int64_t>();
  return to_int(value.cast<std::string>(), base);
}

template <class T>
py::object optional_section(const T& record) {
  return record.section ? py::cast(record.section) : py::none();
}

}  // namespace

void init_area_windows_inf(py::module_& m) {
  py::module_ inf =
      windows_submodule(m, "inf", "Windows driver INF, pci.ids/usb.ids and txtsetup.oem readers");
  helpers()["_architecture_value"] = py::cpp_function([](const std::string& text) {
    return std::string(architecture_value(architecture_from_string(text)));
  });
  helpers()["CaseInsensitiveDict"] = case_insensitive_dict_class(m);
  run_in_namespace(inf, "zorv/_windows_inf.py", helpers());
  for (const char* name : {"Architecture", "INFSectionType", "DeviceType", "CaseInsensitiveDict"})
    inf.attr(name) = helpers()[name];

  for (auto [name, value] : std::initializer_list<std::pair<const char*, int64_t>>{
           {"FLG_ADDREG_BINVALUETYPE", FLG_ADDREG_BINVALUETYPE},
           {"FLG_ADDREG_NOCLOBBER", FLG_ADDREG_NOCLOBBER},
           {"FLG_ADDREG_DELVAL", FLG_ADDREG_DELVAL},
           {"FLG_ADDREG_APPEND", FLG_ADDREG_APPEND},
           {"FLG_ADDREG_KEYONLY", FLG_ADDREG_KEYONLY},
           {"FLG_ADDREG_OVERWRITEONLY", FLG_ADDREG_OVERWRITEONLY},
           {"FLG_ADDREG_64BITKEY", FLG_ADDREG_64BITKEY},
           {"FLG_ADDREG_KEYONLY_COMMON", FLG_ADDREG_KEYONLY_COMMON},
           {"FLG_ADDREG_32BITKEY", FLG_ADDREG_32BITKEY},
           {"FLG_ADDREG_TYPE_MASK", FLG_ADDREG_TYPE_MASK},
           {"FLG_ADDREG_TYPE_BINARY", FLG_ADDREG_TYPE_BINARY},
           {"FLG_ADDREG_TYPE_SZ", FLG_ADDREG_TYPE_SZ},
           {"FLG_ADDREG_TYPE_MULTI_SZ", FLG_ADDREG_TYPE_MULTI_SZ},
           {"FLG_ADDREG_TYPE_EXPAND_SZ", FLG_ADDREG_TYPE_EXPAND_SZ},
           {"FLG_ADDREG_TYPE_DWORD", FLG_ADDREG_TYPE_DWORD},
           {"FLG_ADDREG_TYPE_NONE", FLG_ADDREG_TYPE_NONE}})
    inf.attr(name) = value;

  inf.def("reg_dword", &reg_dword, py::arg("value"));
  inf.def(
      "reg_hex",
      [](py::handle value, bool null_terminated) {
        return reg_hex_bytes(raw_value(value), null_terminated);
      },
      py::arg("value"), py::arg("null_terminated") = true);
  inf.def(
      "reg_multi_sz",
      [](py::handle values) {
        std::vector<std::string> raw;
        if (py::isinstance<py::str>(values) || py::isinstance<py::bytes>(values)) {
          raw.push_back(raw_value(values));
        } else {
          for (auto v : values) raw.push_back(raw_value(v));
        }
        return reg_multi_sz_bytes(raw);
      },
      py::arg("values"));
  inf.def(
      "reg_expand_sz", [](py::handle value) { return reg_expand_sz_bytes(raw_value(value)); },
      py::arg("value"));
  inf.def("current_timestamp", &current_timestamp);
  inf.def("_to_int", &to_int_arg, py::arg("value"), py::arg("base") = py::none());
  inf.def(
      "calc_hash", [](const py::bytes& data) { return calc_hash(std::string(data)); },
      py::arg("data"));

  py::class_<INFSection, std::shared_ptr<INFSection>>(inf, "INFSection")
      .def(py::init([](const std::string& name, py::object type) {
             std::optional<INFSectionType> t;
             if (!type.is_none()) {
               std::string v = py::str(py::hasattr(type, "value") ? type.attr("value") : type);
               for (int i = 0; i <= static_cast<int>(INFSectionType::ADD_INTERFACE_SECTION); ++i)
                 if (section_type_value(static_cast<INFSectionType>(i)) == v)
                   t = static_cast<INFSectionType>(i);
               if (!t) throw ValueError("'" + v + "' is not a valid INFSectionType");
             }
             return std::make_shared<INFSection>(name, t);
           }),
           py::arg("name"), py::arg("type") = py::none())
      .def_readonly("name", &INFSection::name)
      .def_property_readonly("type",
                             [](const INFSection& s) { return section_type_object(s.type); })
      .def_readwrite("lines", &INFSection::lines)
      .def_readonly("ref_section", &INFSection::ref_section)
      .def("__repr__", [](const INFSection& s) { return "INFSection(" + s.name + ")"; });

  py::class_<INFDriverVer>(inf, "INFDriverVer")
      .def_property_readonly("date",
                             [](const INFDriverVer& d) { return helpers()["_utc_date"](d.date); })
      .def_property_readonly("version", [](const INFDriverVer& d) {
        return py::make_tuple(d.version[0], d.version[1], d.version[2], d.version[3]);
      });

  py::class_<INFVersion>(inf, "INFVersion")
      .def_readonly("Class", &INFVersion::Class)
      .def_readonly("ClassGUID", &INFVersion::ClassGUID)
      .def_readonly("Provider", &INFVersion::Provider)
      .def_readonly("DriverVer", &INFVersion::DriverVer);

  py::class_<INFTargetOSVersion>(inf, "INFTargetOSVersion")
      .def(py::init([](py::handle arch, std::optional<int64_t> major, std::optional<int64_t> minor,
                       std::optional<int64_t> product, std::optional<int64_t> suite,
                       std::optional<int64_t> build) {
             return INFTargetOSVersion{
                 inf_architecture_arg(arch), major, minor, product, suite, build};
           }),
           py::arg("Architecture"), py::arg("OSMajorVersion") = py::none(),
           py::arg("OSMinorVersion") = py::none(), py::arg("ProductType") = py::none(),
           py::arg("SuiteMask") = py::none(), py::arg("BuildNumber") = py::none())
      .def_property(
          "Architecture", [](const INFTargetOSVersion& v) { return arch_object(v.Architecture); },
          [](INFTargetOSVersion& v, py::handle a) { v.Architecture = inf_architecture_arg(a); })
      .def_readwrite("OSMajorVersion", &INFTargetOSVersion::OSMajorVersion)
      .def_readwrite("OSMinorVersion", &INFTargetOSVersion::OSMinorVersion)
      .def_readwrite("ProductType", &INFTargetOSVersion::ProductType)
      .def_readwrite("SuiteMask", &INFTargetOSVersion::SuiteMask)
      .def_readwrite("BuildNumber", &INFTargetOSVersion::BuildNumber)
      .def_static("from_string", &INFTargetOSVersion::from_string, py::arg("text"))
      .def("to_string", &INFTargetOSVersion::to_string)
      .def("compare_version", &INFTargetOSVersion::compare_version, py::arg("other"))
      .def("matches_platform", &INFTargetOSVersion::matches_platform, py::arg("other"))
      .def("__str__", &INFTargetOSVersion::repr)
      .def("__repr__", &INFTargetOSVersion::repr);

  py::class_<INFManufacturer>(inf, "INFManufacturer")
      .def_readonly("name", &INFManufacturer::name)
      .def_readonly("models_section_name", &INFManufacturer::models_section_name)
      .def_readonly("target_os_version", &INFManufacturer::target_os_version);

  py::class_<INFHardwareID> hwid(inf, "INFHardwareID");
  hwid.def(py::init([](std::string device_type, py::kwargs kwargs) {
             INFHardwareID id;
             id.device_type = std::move(device_type);
             py::object self = py::cast(id);
             for (auto [k, v] : kwargs) py::setattr(self, k, v);
             return self.cast<INFHardwareID>();
           }),
           py::arg("device_type"));
  for (auto [name, field] :
       std::initializer_list<std::pair<const char*, std::optional<std::string> INFHardwareID::*>>{
           {"vendor_id", &INFHardwareID::vendor_id},
           {"device_id", &INFHardwareID::device_id},
           {"subsystem_vendor_id", &INFHardwareID::subsystem_vendor_id},
           {"subsystem_device_id", &INFHardwareID::subsystem_device_id},
           {"revision", &INFHardwareID::revision},
           {"base_class_code", &INFHardwareID::base_class_code},
           {"subclass_code", &INFHardwareID::subclass_code},
           {"programming_interface_code", &INFHardwareID::programming_interface_code},
           {"custom_id", &INFHardwareID::custom_id},
           {"hdaudio_function_group_type", &INFHardwareID::hdaudio_function_group_type}})
    hwid.def_readwrite(name, field);
  hwid.def_readwrite("device_type", &INFHardwareID::device_type)
      .def_property_readonly("product_id", [](const INFHardwareID& id) { return id.product_id(); })
      .def_property_readonly("subsystem_id", &INFHardwareID::subsystem_id)
      .def_static("from_string", &INFHardwareID::from_string, py::arg("text"))
      .def("to_string", &INFHardwareID::to_string)
      .def("__str__", &INFHardwareID::repr)
      .def("__repr__", &INFHardwareID::repr);

  py::class_<INFAddRegDirective>(inf, "INFAddRegDirective")
      .def_property_readonly("section", &optional_section<INFAddRegDirective>)
      .def_readonly("reg_root", &INFAddRegDirective::reg_root)
      .def_readonly("subkey", &INFAddRegDirective::subkey)
      .def_readonly("value_entry_name", &INFAddRegDirective::value_entry_name)
      .def_readonly("flags", &INFAddRegDirective::flags)
      .def_readonly("values", &INFAddRegDirective::values)
      .def_readonly("security_descriptor_string", &INFAddRegDirective::security_descriptor_string)
      .def("__repr__", &INFAddRegDirective::repr);
  py::class_<INFDelRegDirective>(inf, "INFDelRegDirective")
      .def_property_readonly("section", &optional_section<INFDelRegDirective>)
      .def_readonly("reg_root", &INFDelRegDirective::reg_root)
      .def_readonly("subkey", &INFDelRegDirective::subkey)
      .def_readonly("value_entry_name", &INFDelRegDirective::value_entry_name)
      .def_readonly("flags", &INFDelRegDirective::flags);
  py::class_<INFBitRegDirective>(inf, "INFBitRegDirective")
      .def_property_readonly("section", &optional_section<INFBitRegDirective>)
      .def_readonly("reg_root", &INFBitRegDirective::reg_root)
      .def_readonly("subkey", &INFBitRegDirective::subkey)
      .def_readonly("value_entry_name", &INFBitRegDirective::value_entry_name)
      .def_readonly("flags", &INFBitRegDirective::flags)
      .def_readonly("byte_mask", &INFBitRegDirective::byte_mask)
      .def_readonly("byte_to_modify", &INFBitRegDirective::byte_to_modify);
  py::class_<INFRebootDirective>(inf, "INFRebootDirective")
      .def_property_readonly("section", &optional_section<INFRebootDirective>);
  py::class_<INFServiceTriggerInstall>(inf, "INFServiceTriggerInstall")
      .def_readwrite("TriggerType", &INFServiceTriggerInstall::TriggerType)
      .def_readwrite("Action", &INFServiceTriggerInstall::Action)
      .def_readwrite("SubType", &INFServiceTriggerInstall::SubType)
      .def_readwrite("DataItem", &INFServiceTriggerInstall::DataItem)
      .def_readwrite("FailureActions", &INFServiceTriggerInstall::FailureActions);
  py::class_<INFServiceFailureActionsInstall>(inf, "INFServiceFailureActionsInstall")
      .def_readwrite("ResetPeriod", &INFServiceFailureActionsInstall::ResetPeriod)
      .def_readwrite("NonCrashFailures", &INFServiceFailureActionsInstall::NonCrashFailures)
      .def_readwrite("Action", &INFServiceFailureActionsInstall::Action);
  using S = INFServiceInstallDirective;
  py::class_<S>(inf, "INFServiceInstallDirective")
      .def_property_readonly("section", &optional_section<S>)
      .def_readonly("ServiceName", &S::ServiceName)
      .def_readonly("flags", &S::flags)
      .def_readonly("DisplayName", &S::DisplayName)
      .def_readonly("Description", &S::Description)
      .def_readonly("ServiceType", &S::ServiceType)
      .def_readonly("StartType", &S::StartType)
      .def_readonly("ErrorControl", &S::ErrorControl)
      .def_readonly("ServiceBinary", &S::ServiceBinary)
      .def_readonly("StartName", &S::StartName)
      .def_readonly("LoadOrderGroup", &S::LoadOrderGroup)
      .def_readonly("Dependencies", &S::Dependencies)
      .def_readonly("Security", &S::Security)
      .def_readonly("RequiredPrivileges", &S::RequiredPrivileges)
      .def_readonly("ServiceSidType", &S::ServiceSidType)
      .def_readonly("DelayedAutoStart", &S::DelayedAutoStart)
      .def_readonly("AddTrigger", &S::AddTrigger)
      .def_readonly("BootFlags", &S::BootFlags)
      .def_readonly("AddReg", &S::AddReg)
      .def_readonly("DelReg", &S::DelReg)
      .def_readonly("BitReg", &S::BitReg);

  py::class_<INFDevice>(inf, "INFDevice")
      .def_readonly("description", &INFDevice::description)
      .def_readonly("manufacturer", &INFDevice::manufacturer)
      .def_readonly("configuration", &INFDevice::configuration)
      .def_readonly("hardware_id", &INFDevice::hardware_id)
      .def_readonly("compatible_ids", &INFDevice::compatible_ids)
      .def_readonly("target_os_version", &INFDevice::target_os_version)
      .def_property_readonly("install_directives",
                             [](const INFDevice& d) { return d.install_directives.items(); })
      .def_property_readonly("hardware_ids", &INFDevice::hardware_ids);

  py::class_<INFFile, std::shared_ptr<INFFile>>(inf, "INFFile")
      .def(py::init([](py::handle path, std::optional<std::string> inf_name) {
             return std::make_shared<INFFile>(path_text(path), inf_name);
           }),
           py::arg("path"), py::arg("inf_name") = py::none())
      .def_property_readonly("path", &INFFile::path)
      .def_property_readonly("inf_name", &INFFile::inf_name)
      .def_property_readonly("encoding", &INFFile::encoding)
      .def_property_readonly("hash", &INFFile::hash)
      .def_property_readonly("version", &INFFile::version)
      .def_property_readonly("manufacturers", &INFFile::manufacturers)
      .def_property_readonly("devices", &INFFile::devices)
      .def_property_readonly("strings",
                             [](const INFFile& f) {
                               py::dict d;
                               for (const auto& [k, v] : f.strings()) d[py::str(k)] = v;
                               return d;
                             })
      .def_property_readonly("sections",
                             [](const INFFile& f) {
                               py::dict d;
                               for (const auto& s : f.sections()) d[py::str(s->name)] = py::cast(s);
                               return d;
                             })
      .def("parse", &INFFile::parse, py::call_guard<py::gil_scoped_release>())
      .def("get_devices", &INFFile::get_devices, py::arg("target_os_version"),
           py::arg("manufacturer") = py::none(), py::arg("hardware_id") = py::none(),
           py::call_guard<py::gil_scoped_release>())
      .def("is_compatible", &INFFile::is_compatible, py::arg("target_os_version"),
           py::arg("hardware_id") = py::none(), py::call_guard<py::gil_scoped_release>())
      .def("placeholder_of", &INFFile::placeholder_of, py::arg("text"))
      .def(
          "get_services_reg",
          [](INFFile& f, const INFTargetOSVersion& target, const std::optional<INFHardwareID>& id,
             const std::string& oem,
             const std::string& root) { return get_services_reg(f, target, id, oem, root); },
          py::arg("target_os_version"), py::arg("hardware_id") = py::none(),
          py::arg("oem_inf_name") = "oem0.inf",
          py::arg("services_root") = "HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services",
          py::call_guard<py::gil_scoped_release>())
      .def(
          "get_driver_database_reg",
          [](INFFile& f, const INFTargetOSVersion& target, const std::optional<INFHardwareID>& id,
             const std::string& oem,
             const std::string& root) { return get_driver_database_reg(f, target, id, oem, root); },
          py::arg("target_os_version"), py::arg("hardware_id") = py::none(),
          py::arg("oem_inf_name") = "oem0.inf",
          py::arg("database_root") = "HKEY_LOCAL_MACHINE\\SYSTEM\\DriverDatabase",
          py::call_guard<py::gil_scoped_release>())
      .def(
          "get_driver_database_dir_name",
          [](INFFile& f, py::handle arch) {
            return get_driver_database_dir_name(f, inf_architecture_arg(arch));
          },
          py::arg("architecture"))
      .def("get_device_hardware_reg",
           [](INFFile&, py::args, py::kwargs) -> std::string {
             throw NotImplementedError("Not implemented");
           })
      .def("get_device_software_reg", [](INFFile&, py::args, py::kwargs) -> std::string {
        throw NotImplementedError("Not implemented");
      });

  export_flat(m, inf,
              {"FLG_ADDREG_BINVALUETYPE",
               "FLG_ADDREG_NOCLOBBER",
               "FLG_ADDREG_DELVAL",
               "FLG_ADDREG_APPEND",
               "FLG_ADDREG_KEYONLY",
               "FLG_ADDREG_OVERWRITEONLY",
               "FLG_ADDREG_64BITKEY",
               "FLG_ADDREG_KEYONLY_COMMON",
               "FLG_ADDREG_32BITKEY",
               "FLG_ADDREG_TYPE_MASK",
               "FLG_ADDREG_TYPE_BINARY",
               "FLG_ADDREG_TYPE_SZ",
               "FLG_ADDREG_TYPE_MULTI_SZ",
               "FLG_ADDREG_TYPE_EXPAND_SZ",
               "FLG_ADDREG_TYPE_DWORD",
               "FLG_ADDREG_TYPE_NONE",
               "INFSectionType",
               "DeviceType",
               "CaseInsensitiveDict",
               "reg_dword",
               "reg_hex",
               "reg_multi_sz",
               "reg_expand_sz",
               "current_timestamp",
               "calc_hash",
               "INFSection",
               "INFDriverVer",
               "INFVersion",
               "INFTargetOSVersion",
               "INFManufacturer",
               "INFHardwareID",
               "INFAddRegDirective",
               "INFDelRegDirective",
               "INFBitRegDirective",
               "INFRebootDirective",
               "INFServiceTriggerInstall",
               "INFServiceFailureActionsInstall",
               "INFServiceInstallDirective",
               "INFDevice",
               "INFFile"});
}

}  // namespace zorv::python
