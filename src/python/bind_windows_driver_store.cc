// The newer driver integration in zorv.windows_driver (and flat in zorv):
// BinarySource with its three enumerations, integrate_windows_drivers and
// add_drivers_to_driver_store. The service and depot client objects are
// called by method name ("jsonrpc", "download"), so any object offering
// those methods serves. The work runs without the GIL.
#include <pybind11/stl.h>

#include "python/bind_windows_support.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "windows/inf/driver_store.h"

namespace zorv::python {

namespace {

using windows::BinarySource;

py::object str_enum(py::module_& module, const char* name, const char* member,
                    std::string_view value) {
  py::list items;
  items.append(py::make_tuple(member, std::string(value)));
  py::object cls = py::module_::import("enum").attr("Enum")(
      name, items, py::arg("module") = module.attr("__name__"),
      py::arg("type") = py::module_::import("builtins").attr("str"));
  module.attr(name) = cls;
  return cls;
}

// A source as the service gave it: a BinarySource or a map.
Value source_value(py::handle item) {
  if (py::isinstance<BinarySource>(item)) return item.cast<const BinarySource&>().as_dict();
  return to_value(item);
}

std::optional<std::vector<std::string>> text_list_arg(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  if (py::isinstance<py::str>(obj)) return std::vector<std::string>{obj.cast<std::string>()};
  std::vector<std::string> out;
  for (auto item : obj) out.push_back(py::str(item).cast<std::string>());
  return out;
}

std::vector<std::string> path_list_arg(py::handle obj) {
  std::vector<std::string> out;
  if (py::isinstance<py::str>(obj)) return {obj.cast<std::string>()};
  for (auto item : obj) out.push_back(path_text(item));
  return out;
}

}  // namespace

void init_area_windows_driver_store(py::module_& m) {
  py::module_ drv = windows_submodule(m, "windows_driver", "Windows driver integration");
  str_enum(drv, "BinarySourceBinaryType", "WINDOWS_DRIVER", windows::kBinaryTypeWindowsDriver);
  str_enum(drv, "BinarySourceAccessType", "DEPOT", windows::kAccessTypeDepot);
  str_enum(drv, "BinarySourceOperationType", "RECURSIVE_COPY",
           windows::kOperationTypeRecursiveCopy);

  py::class_<BinarySource>(drv, "BinarySource")
      .def(py::init([](std::string binary_type, std::string access_type, std::string operation_type,
                       std::string url, py::object information) {
             BinarySource s{std::move(binary_type), std::move(access_type),
                            std::move(operation_type), std::move(url)};
             if (!information.is_none()) {
               s.information = to_value(information);
               if (!s.information.is_map()) throw TypeError("information must be a dict");
             }
             return s;
           }),
           py::arg("binary_type"), py::arg("access_type"), py::arg("operation_type"),
           py::arg("url"), py::arg("information") = py::none())
      .def_readwrite("binary_type", &BinarySource::binary_type)
      .def_readwrite("access_type", &BinarySource::access_type)
      .def_readwrite("operation_type", &BinarySource::operation_type)
      .def_readwrite("url", &BinarySource::url)
      .def_property(
          "information", [](const BinarySource& s) { return from_value(s.information); },
          [](BinarySource& s, py::handle v) {
            Value info = v.is_none() ? Value::map() : to_value(v);
            if (!info.is_map()) throw TypeError("information must be a dict");
            s.information = std::move(info);
          })
      .def("as_dict", [](const BinarySource& s) { return from_value(s.as_dict()); })
      .def("__eq__",
           [](const BinarySource& a, py::handle b) {
             return py::isinstance<BinarySource>(b) && a == b.cast<const BinarySource&>();
           })
      .def("__repr__", [](const BinarySource& s) {
        return "BinarySource(binary_type=" + Value(s.binary_type).repr() +
               ", access_type=" + Value(s.access_type).repr() +
               ", operation_type=" + Value(s.operation_type).repr() +
               ", url=" + Value(s.url).repr() + ", information=" + s.information.repr() + ")";
      });

  drv.def(
      "integrate_windows_drivers",
      [](py::object service, py::handle source, py::handle destination, std::string product_id,
         std::string client_id, py::handle architecture, std::optional<std::string> os_version,
         py::object depot, py::handle classes, py::handle windows_base_path) {
        windows::DriverIntegration job;
        job.get_sources = [service](const std::string& product, const std::string& client,
                                    const std::string& arch, const std::optional<std::string>& os) {
          py::gil_scoped_acquire gil;
          py::list params;
          params.append(product);
          params.append(client);
          params.append(arch);
          params.append(os ? py::object(py::str(*os)) : py::object(py::none()));
          py::object result = service.attr("jsonrpc")("driver_getSources", params);
          if (!py::isinstance<py::list>(result) && !py::isinstance<py::tuple>(result))
            return to_value(result);
          Value list = Value::list();
          for (auto item : result) list.as_list().push_back(source_value(item));
          return list;
        };
        if (!depot.is_none()) {
          job.depot = [depot](const std::string& from, const std::string& to) {
            py::gil_scoped_acquire gil;
            depot.attr("download")(from, to, py::arg("preserve_source_dir") = false);
          };
        }
        job.source = path_text(source);
        job.destination = path_text(destination);
        job.product_id = std::move(product_id);
        job.client_id = std::move(client_id);
        job.architecture = inf_architecture_arg(architecture);
        job.os_version = std::move(os_version);
        job.add_driver_classes_to_driver_store = text_list_arg(classes);
        if (!windows_base_path.is_none()) job.windows_base_path = path_text(windows_base_path);
        // The callbacks hold Python objects; `job` is destroyed with the GIL held.
        py::gil_scoped_release release;
        windows::integrate_windows_drivers(job);
      },
      py::kw_only(), py::arg("service"), py::arg("source"), py::arg("destination"),
      py::arg("product_id"), py::arg("client_id"), py::arg("architecture"),
      py::arg("os_version") = py::none(), py::arg("depot") = py::none(),
      py::arg("add_driver_classes_to_driver_store") = py::none(),
      py::arg("windows_base_path") = py::none());

  drv.def(
      "add_drivers_to_driver_store",
      [](py::handle inf_files, py::handle windows_base_path, py::handle architecture,
         py::handle driver_classes) {
        const auto infs = path_list_arg(inf_files);
        const std::string base = path_text(windows_base_path);
        const auto arch = inf_architecture_arg(architecture);
        const auto classes = text_list_arg(driver_classes);
        py::gil_scoped_release release;
        windows::add_drivers_to_driver_store(infs, base, arch, classes);
      },
      py::arg("inf_files"), py::arg("windows_base_path"), py::arg("architecture"),
      py::arg("driver_classes") = py::none());

  export_flat(
      m, drv,
      {"BinarySource", "BinarySourceBinaryType", "BinarySourceAccessType",
       "BinarySourceOperationType", "integrate_windows_drivers", "add_drivers_to_driver_store"});
}

}  // namespace zorv::python
