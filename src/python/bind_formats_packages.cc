// Archives and product packages for scripts: getFileType, Archive,
// TarArchive, CpioArchive, ProductPackageFile and ProductPackageSource. The
// tools run without the GIL; progress observers written in Python take it
// when they are called.
#include <pybind11/stl.h>

#include "formats/archive.h"
#include "formats/product_package_file.h"
#include "formats/product_package_source.h"
#include "python/bind_formats.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

using namespace zorv::formats;

namespace {

using ProgressPtr = std::shared_ptr<ProgressSubject>;

std::optional<std::string> optional_arg(const py::object& value) {
  if (value.is_none()) return std::nullopt;
  return value.cast<std::string>();
}

ProgressPtr progress_arg(const py::object& value) {
  if (value.is_none()) return nullptr;
  return value.cast<ProgressPtr>();
}

std::map<std::string, std::string> env_arg(const py::object& value) {
  if (value.is_none()) return {};
  return value.cast<std::map<std::string, std::string>>();
}

std::optional<std::vector<std::string>> patterns_arg(const py::object& value) {
  if (value.is_none()) return std::nullopt;
  return coerce_text_list(value);
}

}  // namespace

void bind_package_classes(py::module_& m) {
  m.attr("DEFAULT_TMP_DIR") = DEFAULT_TMP_DIR;
  m.attr("PACKAGE_SCRIPT_TIMEOUT") = PACKAGE_SCRIPT_TIMEOUT;
  m.def("getFileType", &getFileType, py::arg("filename"), py::call_guard<py::gil_scoped_release>());

  py::class_<BaseArchive, std::shared_ptr<BaseArchive>>(m, "BaseArchive")
      .def("getFilename", &BaseArchive::getFilename)
      .def_property_readonly("compression",
                             [](const BaseArchive& a) -> py::object {
                               if (a.compression().empty()) return py::none();
                               return py::str(a.compression());
                             })
      .def("content", &BaseArchive::content, py::call_guard<py::gil_scoped_release>())
      .def(
          "extract",
          [](BaseArchive& a, const std::string& target, py::object patterns) {
            auto selected = patterns_arg(patterns);
            py::gil_scoped_release release;
            a.extract(target, selected);
          },
          py::arg("targetPath") = ".", py::arg("patterns") = py::none())
      .def(
          "create",
          [](BaseArchive& a, py::object fileList, const std::string& baseDir, bool dereference) {
            std::vector<std::string> files = coerce_text_list(fileList);
            py::gil_scoped_release release;
            a.create(files, baseDir, dereference);
          },
          py::arg("fileList"), py::arg("baseDir") = ".", py::arg("dereference") = false);

  py::class_<TarArchive, BaseArchive, std::shared_ptr<TarArchive>>(m, "TarArchive")
      .def(py::init([](const std::string& filename, py::object compression, py::object progress) {
             return std::make_shared<TarArchive>(filename, optional_arg(compression),
                                                 progress_arg(progress));
           }),
           py::arg("filename"), py::arg("compression") = py::none(),
           py::arg("progressSubject") = py::none());
  py::class_<CpioArchive, BaseArchive, std::shared_ptr<CpioArchive>>(m, "CpioArchive")
      .def(py::init([](const std::string& filename, py::object compression, py::object progress) {
             return std::make_shared<CpioArchive>(filename, optional_arg(compression),
                                                  progress_arg(progress));
           }),
           py::arg("filename"), py::arg("compression") = py::none(),
           py::arg("progressSubject") = py::none());

  m.def(
      "Archive",
      [](const std::string& filename, py::object format, py::object compression,
         py::object progress) {
        return Archive(filename, optional_arg(format), optional_arg(compression),
                       progress_arg(progress));
      },
      py::arg("filename"), py::arg("format") = py::none(), py::arg("compression") = py::none(),
      py::arg("progressSubject") = py::none());

  using PPF = ProductPackageFile;
  py::class_<PPF, std::shared_ptr<PPF>>(m, "ProductPackageFile")
      .def(py::init([](const std::string& packageFile, py::object tempDir) {
             return std::make_shared<PPF>(packageFile, optional_arg(tempDir));
           }),
           py::arg("packageFile"), py::arg("tempDir") = py::none())
      .def_readonly("packageFile", &PPF::packageFile)
      .def_readonly("tempDir", &PPF::tempDir)
      .def_readonly("tmpUnpackDir", &PPF::tmpUnpackDir)
      .def_readonly("clientDataDir", &PPF::clientDataDir)
      .def_readonly("packageControlFile", &PPF::packageControlFile)
      .def_readonly("clientDataFiles", &PPF::clientDataFiles)
      .def_readwrite("packageScriptTimeout", &PPF::packageScriptTimeout)
      .def("setClientDataDir", &PPF::setClientDataDir, py::arg("clientDataDir"))
      .def("getProductClientDataDir", &PPF::getProductClientDataDir)
      .def(
          "getMetaData",
          [](PPF& p, py::object output_dir) {
            auto dir = optional_arg(output_dir);
            py::gil_scoped_release release;
            return p.getMetaData(dir);
          },
          py::arg("output_dir") = py::none())
      .def(
          "runPreinst",
          [](PPF& p, py::object env) {
            auto vars = env_arg(env);
            py::gil_scoped_release release;
            return p.runPreinst(vars);
          },
          py::arg("env") = py::none())
      .def(
          "runPostinst",
          [](PPF& p, py::object env) {
            auto vars = env_arg(env);
            py::gil_scoped_release release;
            return p.runPostinst(vars);
          },
          py::arg("env") = py::none())
      .def("extractData", &PPF::extractData, py::call_guard<py::gil_scoped_release>())
      .def("createPackageContentFile", &PPF::createPackageContentFile,
           py::call_guard<py::gil_scoped_release>())
      .def("setAccessRights", &PPF::setAccessRights, py::call_guard<py::gil_scoped_release>())
      .def("getClientDataFiles", &PPF::getClientDataFiles, py::call_guard<py::gil_scoped_release>())
      .def("deleteProductClientDataDir", &PPF::deleteProductClientDataDir,
           py::call_guard<py::gil_scoped_release>())
      .def("uninstall", &PPF::uninstall, py::call_guard<py::gil_scoped_release>())
      .def("install", &PPF::install, py::arg("clientDataDir"),
           py::arg("suppressPackageContentFileGeneration") = false,
           py::call_guard<py::gil_scoped_release>())
      .def(
          "unpackSource",
          [](PPF& p, const std::string& destinationDir, py::object newProductId,
             py::object progress) {
            auto id = optional_arg(newProductId);
            auto subject = progress_arg(progress);
            py::gil_scoped_release release;
            p.unpackSource(destinationDir, id, subject);
          },
          py::arg("destinationDir") = ".", py::arg("newProductId") = py::none(),
          py::arg("progressSubject") = py::none())
      .def("cleanup", &PPF::cleanup, py::call_guard<py::gil_scoped_release>());

  using PPS = ProductPackageSource;
  py::class_<PPS, std::shared_ptr<PPS>>(m, "ProductPackageSource")
      .def(py::init([](const std::string& sourceDir, py::object tempDir, py::object customName,
                       bool customOnly, py::object destDir, py::object format,
                       py::object compression, bool dereference) {
             auto fmt_ = optional_arg(format);
             return std::make_shared<PPS>(sourceDir, optional_arg(tempDir),
                                          optional_arg(customName), customOnly,
                                          optional_arg(destDir), fmt_ ? *fmt_ : std::string(),
                                          optional_arg(compression), dereference);
           }),
           py::arg("packageSourceDir"), py::arg("tempDir") = py::none(),
           py::arg("customName") = py::none(), py::arg("customOnly") = false,
           py::arg("packageFileDestDir") = py::none(), py::arg("format") = "cpio",
           py::arg("compression") = "gzip", py::arg("dereference") = false)
      .def_readonly("packageSourceDir", &PPS::packageSourceDir)
      .def_readonly("tempDir", &PPS::tempDir)
      .def_readonly("customName", &PPS::customName)
      .def_readonly("customOnly", &PPS::customOnly)
      .def_readonly("format", &PPS::format)
      .def_property_readonly("compression",
                             [](const PPS& p) -> py::object {
                               if (p.compression.empty()) return py::none();
                               return py::str(p.compression);
                             })
      .def_readonly("dereference", &PPS::dereference)
      .def_readonly("packageControlFile", &PPS::packageControlFile)
      .def_readonly("tmpPackDir", &PPS::tmpPackDir)
      .def("getPackageFile", &PPS::getPackageFile)
      .def(
          "pack",
          [](PPS& p, py::object progress) {
            auto subject = progress_arg(progress);
            py::gil_scoped_release release;
            return p.pack(subject);
          },
          py::arg("progressSubject") = py::none())
      .def("cleanup", &PPS::cleanup, py::call_guard<py::gil_scoped_release>());
}

}  // namespace zorv::python
