// Scripting names of the older general library (camelCase) and the library
// versions. Generators, chunking and PickleString are written in Python over
// the C++ core.
#include <pybind11/stl.h>

#include "foundation/coding/json.h"
#include "foundation/coding/object_hook.h"
#include "foundation/errors.h"
#include "foundation/legacy/blowfish.h"
#include "foundation/legacy/find_files.h"
#include "foundation/legacy/formatting.h"
#include "foundation/legacy/general.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

// A repository's listing operations, called by name with the GIL held (the
// generator runs on the script's thread).
class PythonLister : public legacy::FileLister {
 public:
  explicit PythonLister(py::object repository) : repo_(std::move(repository)) {}
  std::vector<std::string> listdir(const std::string& path) override {
    return call_python(
        [&] { return repo_.attr("listdir")(path).cast<std::vector<std::string>>(); });
  }
  bool isdir(const std::string& path) override {
    return call_python([&] { return py::bool_(repo_.attr("isdir")(path)).cast<bool>(); });
  }
  bool islink(const std::string& path) override {
    return call_python([&] { return py::bool_(repo_.attr("islink")(path)).cast<bool>(); });
  }

 private:
  py::object repo_;
};

// A text pattern, a compiled re.Pattern (its text and flags), or none.
std::shared_ptr<const legacy::Pattern> pattern_of(const py::object& p) {
  if (p.is_none()) return nullptr;
  if (py::isinstance<py::str>(p)) {
    auto text = p.cast<std::string>();
    return text.empty() ? nullptr : std::make_shared<legacy::Pattern>(text);
  }
  if (py::hasattr(p, "pattern") && py::hasattr(p, "flags")) {
    py::object text = p.attr("pattern");
    if (!py::isinstance<py::str>(text)) throw TypeError("Patterns must be texts");
    auto s = text.cast<std::string>();
    return s.empty() ? nullptr : std::make_shared<legacy::Pattern>(s, p.attr("flags").cast<int>());
  }
  throw TypeError("Patterns must be texts or compiled regular expressions");
}

legacy::FindFilesOptions find_options(const std::string& prefix, const py::object& excludeDir,
                                      const py::object& excludeFile, const py::object& includeDir,
                                      const py::object& includeFile, bool returnDirs,
                                      bool returnLinks, bool followLinks,
                                      const py::object& repository) {
  legacy::FindFilesOptions o;
  o.prefix = prefix;
  o.excludeDir = pattern_of(excludeDir);
  o.excludeFile = pattern_of(excludeFile);
  o.includeDir = pattern_of(includeDir);
  o.includeFile = pattern_of(includeFile);
  o.returnDirs = returnDirs;
  o.returnLinks = returnLinks;
  o.followLinks = followLinks;
  if (!repository.is_none()) o.repository = std::make_shared<PythonLister>(repository);
  return o;
}

class FindFilesIterator {
 public:
  FindFilesIterator(std::string directory, legacy::FindFilesOptions options)
      : gen_(std::move(directory), std::move(options)) {}
  std::optional<std::string> next() { return gen_.next(); }

 private:
  legacy::FindFilesGenerator gen_;
};

}  // namespace

void init_area_legacy(py::module_& m) {
  m.attr("BLOWFISH_IV") = py::bytes(legacy::BLOWFISH_IV.data(), legacy::BLOWFISH_IV.size());
  m.attr("RANDOM_DEVICE") = legacy::RANDOM_DEVICE;
  m.attr("_LEGACY_UNIT_REGEX_TEXT") = std::string(legacy::UNIT_REGEX);
  m.attr("zorv_lib_version") = legacy::ZORV_LIB_VERSION;
  m.attr("zorv_common_version") = legacy::ZORV_COMMON_VERSION;

  m.def("_legacy_blowfish_encrypt", &legacy::blowfishEncrypt);
  m.def("_legacy_blowfish_decrypt", &legacy::blowfishDecrypt);
  m.def("_legacy_truncate_log_data", &legacy::truncateLogData);
  m.def("_legacy_getfqdn", &legacy::getfqdn, py::call_guard<py::gil_scoped_release>());
  m.def("_legacy_remove_directory", &legacy::removeDirectory,
        py::call_guard<py::gil_scoped_release>());
  m.def("_legacy_md5sum", &legacy::md5sum, py::call_guard<py::gil_scoped_release>());

  py::class_<FindFilesIterator>(m, "_LegacyFindFiles")
      .def(py::init([](const std::string& directory, const std::string& prefix,
                       const py::object& excludeDir, const py::object& excludeFile,
                       const py::object& includeDir, const py::object& includeFile, bool returnDirs,
                       bool returnLinks, bool followLinks, const py::object& repository) {
        return new FindFilesIterator(
            directory, find_options(prefix, excludeDir, excludeFile, includeDir, includeFile,
                                    returnDirs, returnLinks, followLinks, repository));
      }))
      .def("next", &FindFilesIterator::next);

  m.def("formatFileSize", &legacy::formatFileSize, py::arg("sizeInBytes"), py::arg("base") = 2);
  m.def("removeUnit", &legacy::removeUnit, py::arg("value"));
  m.def("randomString", &legacy::randomString, py::arg("length"),
        py::arg("characters") = std::string(legacy::kRandomStringCharacters));
  m.def("objectToBeautifiedText", &legacy::objectToBeautifiedText, py::arg("obj"));
  m.def(
      "objectToBash", [](const Value& obj) { return Value(legacy::objectToBash(obj)); },
      py::arg("obj"));
  m.def("objectToHtml", &legacy::objectToHtml, py::arg("obj"));
  m.def("replaceSpecialHTMLCharacters", &legacy::replaceSpecialHTMLCharacters, py::arg("text"));
  m.def(
      "toJson",
      [](const Value& obj) { return coding::json_encode(coding::serialize_objects(obj)); },
      py::arg("obj"));

  py::dict ns = m.attr("__dict__");
  exec_source("zorv/_legacy.py", ns);

  // The cipher's errors reach scripts as the classes defined there.
  register_exception_class("CryptoError", ns["CryptoError"]);
  register_exception_class("BlowfishError", ns["BlowfishError"]);
}

}  // namespace zorv::python
