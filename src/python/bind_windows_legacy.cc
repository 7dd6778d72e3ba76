// The older library's Windows driver readers (zorv.inf: InfFile, PciidsFile
// with its second name UsbidsFile, TxtSetupOemFile) and driver integration
// functions (zorv.windows_driver), both also flat in zorv. Script subclasses
// may override the family's open, readlines and parse.
#include <pybind11/stl.h>

#include "depot/repository.h"
#include "formats/config_file.h"
#include "foundation/subjects/subjects.h"
#include "python/bind_formats.h"
#include "python/bind_windows_support.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "windows/legacy/legacy_files.h"
#include "windows/legacy/windows_driver.h"

namespace zorv::python {

namespace {

using formats::ConfigFile;
using windows::InfFile;
using windows::PciidsFile;
using windows::TxtSetupOemFile;

py::list value_list(const std::vector<Value>& values) {
  py::list out;
  for (const auto& v : values) out.append(from_value(v));
  return out;
}

py::object optional_name(const std::optional<std::string>& name) {
  return name ? py::object(py::str(*name)) : py::object(py::none());
}

MessageSubject* subject_arg(py::handle obj) {
  return obj.is_none() ? nullptr : obj.cast<MessageSubject*>();
}

// A depot repository as the integration's driver source tree.
class RepositorySource : public windows::DriverSourceTree {
 public:
  explicit RepositorySource(std::shared_ptr<depot::Repository> repository)
      : repository_(std::move(repository)) {}
  bool exists(const std::string& path) override { return repository_->exists(path); }
  bool isdir(const std::string& path) override { return repository_->isdir(path); }
  bool islink(const std::string& path) override { return repository_->islink(path); }
  std::vector<std::string> listdir(const std::string& path) override {
    return repository_->listdir(path);
  }
  void copy(const std::string& source, const std::string& destination) override {
    repository_->copy(Value(source), Value(destination));
  }

 private:
  std::shared_ptr<depot::Repository> repository_;
};

// None: the local file system; a repository: its tree; anything else is
// refused with TypeError "Not a repository: {repository}".
std::unique_ptr<RepositorySource> repository_arg(py::handle obj) {
  if (obj.is_none()) return nullptr;
  if (!py::isinstance<depot::Repository>(obj))
    throw py::type_error("Not a repository: " + py::str(obj).cast<std::string>());
  return std::make_unique<RepositorySource>(obj.cast<std::shared_ptr<depot::Repository>>());
}

template <class T>
std::shared_ptr<PyTextFile<T>> make_file(py::handle filename, int64_t timeout) {
  return std::make_shared<PyTextFile<T>>(to_value(py::str(path_text(filename))), timeout);
}

template <class T, class C>
void bind_parse(C& cls) {
  cls.def(
      "parse",
      [](T& f, py::object lines) {
        auto given = lines.is_none() ? std::vector<std::string>() : coerce_text_list(lines);
        py::gil_scoped_release release;
        f.T::parse(given);
      },
      py::arg("lines") = py::none());
}

}  // namespace

void init_area_windows_legacy(py::module_& m) {
  py::module_ inf =
      windows_submodule(m, "inf", "Windows driver INF, pci.ids/usb.ids and txtsetup.oem readers");
  py::module_ drv = windows_submodule(m, "windows_driver", "Legacy Windows driver integration");

  py::class_<InfFile, ConfigFile, PyTextFile<InfFile>, std::shared_ptr<InfFile>> inf_file(
      inf, "InfFile");
  inf_file.def(py::init(&make_file<InfFile>), py::arg("filename"),
               py::arg("lockFailTimeout") = 2000);
  bind_parse<InfFile>(inf_file);
  inf_file.def("getDevices", [](InfFile& f) { return value_list(f.getDevices()); })
      .def("getSourceDisksNames", &InfFile::getSourceDisksNames)
      .def(
          "isDeviceKnown",
          [](InfFile& f, py::handle v, py::handle d, py::handle t) {
            return f.isDeviceKnown(to_value(v), to_value(d), to_value(t));
          },
          py::arg("vendorId"), py::arg("deviceId"), py::arg("deviceType") = py::none());

  py::class_<PciidsFile, ConfigFile, PyTextFile<PciidsFile>, std::shared_ptr<PciidsFile>> pciids(
      inf, "PciidsFile");
  pciids.def(py::init(&make_file<PciidsFile>), py::arg("filename"),
             py::arg("lockFailTimeout") = 2000);
  bind_parse<PciidsFile>(pciids);
  pciids
      .def(
          "getVendor",
          [](PciidsFile& f, py::handle v) { return optional_name(f.getVendor(to_value(v))); },
          py::arg("vendorId"))
      .def(
          "getDevice",
          [](PciidsFile& f, py::handle v, py::handle d) {
            return optional_name(f.getDevice(to_value(v), to_value(d)));
          },
          py::arg("vendorId"), py::arg("deviceId"))
      .def(
          "getSubDevice",
          [](PciidsFile& f, py::handle v, py::handle d, py::handle sv, py::handle sd) {
            return optional_name(
                f.getSubDevice(to_value(v), to_value(d), to_value(sv), to_value(sd)));
          },
          py::arg("vendorId"), py::arg("deviceId"), py::arg("subVendorId"), py::arg("subDeviceId"));
  inf.attr("UsbidsFile") = pciids;

  py::class_<TxtSetupOemFile, ConfigFile, PyTextFile<TxtSetupOemFile>,
             std::shared_ptr<TxtSetupOemFile>>
      oem(inf, "TxtSetupOemFile");
  oem.def(py::init(&make_file<TxtSetupOemFile>), py::arg("filename"),
          py::arg("lockFailTimeout") = 2000);
  bind_parse<TxtSetupOemFile>(oem);
  oem.def("getDevices", [](TxtSetupOemFile& f) { return value_list(f.getDevices()); })
      .def(
          "isDeviceKnown",
          [](TxtSetupOemFile& f, py::handle v, py::handle d, py::handle t) {
            return f.isDeviceKnown(to_value(v), to_value(d), to_value(t));
          },
          py::arg("vendorId"), py::arg("deviceId"), py::arg("deviceType") = py::none())
      .def(
          "getDevice",
          [](TxtSetupOemFile& f, py::handle v, py::handle d, py::handle t, py::handle a) {
            return from_value(f.getDevice(to_value(v), to_value(d), to_value(t), to_value(a)));
          },
          py::arg("vendorId"), py::arg("deviceId"), py::arg("deviceType") = py::none(),
          py::arg("architecture") = "x86")
      .def(
          "getFilesForDevice",
          [](TxtSetupOemFile& f, py::handle v, py::handle d, py::handle t, py::handle types,
             py::handle a) {
            return f.getFilesForDevice(to_value(v), to_value(d), to_value(t),
                                       coerce_text_list(types), to_value(a));
          },
          py::arg("vendorId"), py::arg("deviceId"), py::arg("deviceType") = py::none(),
          py::arg("fileTypes") = py::list(), py::arg("architecture") = "x86")
      .def(
          "getComponentOptionsForDevice",
          [](TxtSetupOemFile& f, py::handle v, py::handle d, py::handle t, py::handle a) {
            return from_value(
                f.getComponentOptionsForDevice(to_value(v), to_value(d), to_value(t), to_value(a)));
          },
          py::arg("vendorId"), py::arg("deviceId"), py::arg("deviceType") = py::none(),
          py::arg("architecture") = "x86")
      .def("applyWorkarounds", &TxtSetupOemFile::applyWorkarounds)
      .def("generate", &TxtSetupOemFile::generate, py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("componentNames", &TxtSetupOemFile::componentNames)
      .def_property_readonly("componentOptions",
                             [](TxtSetupOemFile& f) { return value_list(f.componentOptions()); })
      .def_property_readonly("defaultComponentIds",
                             [](TxtSetupOemFile& f) { return value_list(f.defaultComponentIds()); })
      .def_property_readonly("serviceNames", &TxtSetupOemFile::serviceNames)
      .def_property_readonly("driverDisks",
                             [](TxtSetupOemFile& f) { return value_list(f.driverDisks()); })
      .def_property_readonly("files", [](TxtSetupOemFile& f) { return value_list(f.files()); })
      .def_property_readonly("configs", [](TxtSetupOemFile& f) { return value_list(f.configs()); });

  drv.def(
      "searchWindowsDrivers",
      [](py::handle dir, py::handle hw, py::handle subject, py::handle repo) {
        return value_list(windows::searchWindowsDrivers(
            path_text(dir), to_value(hw), subject_arg(subject), repository_arg(repo).get()));
      },
      py::arg("driverDir"), py::arg("auditHardwares"), py::arg("messageSubject") = py::none(),
      py::arg("srcRepository") = py::none());
  drv.def(
      "integrateWindowsDrivers",
      [](py::handle sources, py::handle dest, py::handle subject, py::handle repo,
         py::handle drivers, bool checkDups) {
        Value src = py::isinstance<py::str>(sources) || !py::isinstance<py::sequence>(sources)
                        ? Value(path_text(sources))
                        : to_value(sources);
        return value_list(windows::integrateWindowsDrivers(
            src, path_text(dest), subject_arg(subject), repository_arg(repo).get(),
            to_value(drivers), checkDups));
      },
      py::arg("driverSourceDirectories"), py::arg("driverDestinationDirectory"),
      py::arg("messageSubject") = py::none(), py::arg("srcRepository") = py::none(),
      py::arg("drivers") = py::none(), py::arg("checkDups") = false);
  drv.def(
      "integrateWindowsHardwareDrivers",
      [](py::handle src, py::handle dest, py::handle hw, py::handle subject, py::handle repo) {
        return value_list(windows::integrateWindowsHardwareDrivers(
            path_text(src), path_text(dest), to_value(hw), subject_arg(subject),
            repository_arg(repo).get()));
      },
      py::arg("driverSourceDirectory"), py::arg("driverDestinationDirectory"),
      py::arg("auditHardwares"), py::arg("messageSubject") = py::none(),
      py::arg("srcRepository") = py::none());
  drv.def(
      "integrateWindowsTextmodeDrivers",
      [](py::handle dir, py::handle dest, py::handle devices, py::handle sif, py::handle subject) {
        windows::integrateWindowsTextmodeDrivers(path_text(dir), path_text(dest), to_value(devices),
                                                 sif.is_none() ? Value() : Value(path_text(sif)),
                                                 subject_arg(subject));
      },
      py::arg("driverDirectory"), py::arg("destination"), py::arg("devices"),
      py::arg("sifFile") = py::none(), py::arg("messageSubject") = py::none());
  drv.def(
      "integrateAdditionalWindowsDrivers",
      [](py::handle src, py::handle dest, py::handle additional, py::handle subject,
         py::handle repo, py::handle hosts) {
        return value_list(windows::integrateAdditionalWindowsDrivers(
            path_text(src), path_text(dest), to_value(additional), subject_arg(subject),
            repository_arg(repo).get(), to_value(hosts)));
      },
      py::arg("driverSourceDirectory"), py::arg("driverDestinationDirectory"),
      py::arg("additionalDrivers"), py::arg("messageSubject") = py::none(),
      py::arg("srcRepository") = py::none(), py::arg("auditHardwareOnHosts") = py::none());
  drv.def(
      "getOemPnpDriversPath",
      [](py::handle dir, py::handle target, const std::string& sep, const std::string& pre,
         const std::string& post) {
        return windows::getOemPnpDriversPath(path_text(dir), path_text(target), sep, pre, post);
      },
      py::arg("driverDirectory"), py::arg("target"), py::arg("separator") = ";",
      py::arg("prePath") = "", py::arg("postPath") = "");

  export_flat(m, inf, {"InfFile", "PciidsFile", "UsbidsFile", "TxtSetupOemFile"});
  export_flat(m, drv,
              {"searchWindowsDrivers", "integrateWindowsDrivers", "integrateWindowsHardwareDrivers",
               "integrateWindowsTextmodeDrivers", "integrateAdditionalWindowsDrivers",
               "getOemPnpDriversPath"});
}

}  // namespace zorv::python
