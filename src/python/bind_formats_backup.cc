// The server backup archive for administration tools: ZorvBackupArchive
// with its backups, restores and verification, the layout constants and the
// MySQL defaults file. Archive work (file trees, digests, the MySQL tools)
// releases the GIL.
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "formats/backup_archive.h"
#include "foundation/errors.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using formats::ZorvBackupArchive;

py::dict pairs_dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
  py::dict out;
  for (const auto& [key, value] : pairs) out[py::str(key)] = value;
  return out;
}

}  // namespace

void init_area_formats_backup(py::module_& m) {
  m.attr("CONTENT_DIR") = formats::CONTENT_DIR;
  m.attr("CONTROL_DIR") = formats::CONTROL_DIR;
  m.attr("CONF_DIR") = formats::CONF_DIR;
  m.attr("BACKEND_CONF_DIR") = formats::BACKEND_CONF_DIR;

  auto release = py::call_guard<py::gil_scoped_release>();
  py::class_<ZorvBackupArchive, std::shared_ptr<ZorvBackupArchive>>(m, "ZorvBackupArchive")
      // The server's paths are keyword-only, for tools and tests that work
      // on a tree other than the running server's.
      .def(py::init([](const std::optional<std::string>& name,
                       const std::optional<std::string>& mode, const std::string& tempdir,
                       py::object fileobj, const std::string& confDir,
                       const std::string& backendConfDir, const std::string& dispatchConf) {
             if (!fileobj.is_none())
               throw NotImplementedError("ZorvBackupArchive works on a named file, not fileobj");
             formats::BackupPaths paths{confDir, backendConfDir, dispatchConf};
             py::gil_scoped_release release;
             return std::make_shared<ZorvBackupArchive>(name, mode, tempdir, std::move(paths));
           }),
           py::arg("name") = py::none(), py::arg("mode") = py::none(), py::arg("tempdir") = "",
           py::arg("fileobj") = py::none(), py::kw_only(), py::arg("confDir") = formats::CONF_DIR,
           py::arg("backendConfDir") = formats::BACKEND_CONF_DIR,
           py::arg("dispatchConf") = formats::DISPATCH_CONF)
      .def_static("getSysInfo", [] { return pairs_dict(ZorvBackupArchive::getSysInfo()); })
      .def_property_readonly("name", &ZorvBackupArchive::name)
      .def_property_readonly("sysinfo",
                             [](const ZorvBackupArchive& a) { return pairs_dict(a.sysinfo()); })
      .def_property_readonly("_filemap",
                             [](const ZorvBackupArchive& a) { return pairs_dict(a.files()); })
      .def_property_readonly("backends",
                             [](ZorvBackupArchive& a) {
                               py::dict out;
                               for (const auto& b : a.backends())
                                 out[py::str(b.name)] =
                                     py::dict(py::arg("module") = b.module,
                                              py::arg("config") = from_value(Value(b.config)),
                                              py::arg("dispatch") = b.dispatch);
                               return out;
                             })
      .def("verify", &ZorvBackupArchive::verify, release)
      .def("close", &ZorvBackupArchive::close, release)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__",
           [](ZorvBackupArchive& a, py::object, py::object, py::object) {
             py::gil_scoped_release release;
             a.close();
           })
      .def("backupConfiguration", &ZorvBackupArchive::backupConfiguration, release)
      .def("hasConfiguration", &ZorvBackupArchive::hasConfiguration, release)
      .def("restoreConfiguration", &ZorvBackupArchive::restoreConfiguration, release)
      .def("backupFileBackend", &ZorvBackupArchive::backupFileBackend, py::arg("auto") = false,
           release)
      .def("hasFileBackend", &ZorvBackupArchive::hasFileBackend, py::arg("name") = py::none(),
           release)
      .def("restoreFileBackend", &ZorvBackupArchive::restoreFileBackend, py::arg("auto") = false,
           release)
      .def("backupDHCPBackend", &ZorvBackupArchive::backupDHCPBackend, py::arg("auto") = false,
           release)
      .def("hasDHCPBackend", &ZorvBackupArchive::hasDHCPBackend, py::arg("name") = py::none(),
           release)
      .def("restoreDHCPBackend", &ZorvBackupArchive::restoreDHCPBackend, py::arg("auto") = false,
           release)
      .def("backupMySQLBackend", &ZorvBackupArchive::backupMySQLBackend,
           py::arg("flushLogs") = false, py::arg("auto") = false, release)
      .def("hasMySQLBackend", &ZorvBackupArchive::hasMySQLBackend, py::arg("name") = py::none(),
           release)
      .def("restoreMySQLBackend", &ZorvBackupArchive::restoreMySQLBackend, py::arg("auto") = false,
           release);

  m.def(
      "createMySQLDefaultsFile",
      [](const std::string& program, const std::string& username, const std::string& password) {
        return formats::createMySQLDefaultsFile(program, username, password);
      },
      py::arg("program"), py::arg("username"), py::arg("password"), release);
}

}  // namespace zorv::python
