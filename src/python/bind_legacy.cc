// Scripting names of the older general library (camelCase) and the library
// versions. Generators, chunking and PickleString are written in Python over
// the C++ core.
#include <pybind11/eval.h>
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

constexpr const char* kGlue = R"PY(
import base64 as _base64, os as _os, re as _re


class CryptoError(ValueError):
    pass


class BlowfishError(CryptoError):
    pass


UNIT_REGEX = _re.compile(_LEGACY_UNIT_REGEX_TEXT)


def _text(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).decode("utf-8")
    return value if isinstance(value, str) else str(value)


def blowfishEncrypt(key, cleartext):
    return _legacy_blowfish_encrypt("" if key is None else _text(key), _text(cleartext))


def blowfishDecrypt(key, crypt):
    return _legacy_blowfish_decrypt("" if key is None else _text(key), _text(crypt))


def _find_args(directory, prefix, excludeDir, excludeFile, includeDir, includeFile,
               returnDirs, returnLinks, followLinks, repository):
    return (_os.fsdecode(_os.fspath(directory)) if not isinstance(directory, str) else directory,
            _text(prefix or ""), excludeDir, excludeFile, includeDir, includeFile,
            bool(returnDirs), bool(returnLinks), bool(followLinks), repository)


def findFilesGenerator(directory, prefix="", excludeDir=None, excludeFile=None, includeDir=None,
                       includeFile=None, returnDirs=True, returnLinks=True, followLinks=False,
                       repository=None):
    walker = _LegacyFindFiles(*_find_args(directory, prefix, excludeDir, excludeFile, includeDir,
                                          includeFile, returnDirs, returnLinks, followLinks,
                                          repository))
    while True:
        path = walker.next()
        if path is None:
            return
        yield path


def findFiles(directory, prefix="", excludeDir=None, excludeFile=None, includeDir=None,
              includeFile=None, returnDirs=True, returnLinks=True, followLinks=False,
              repository=None):
    return list(findFilesGenerator(directory, prefix, excludeDir, excludeFile, includeDir,
                                   includeFile, returnDirs, returnLinks, followLinks, repository))


def isRegularExpressionPattern(object):
    return isinstance(object, _re.Pattern)


def chunk(iterable, size):
    size = int(size)
    if size <= 0:
        return
    items = []
    for item in iterable:
        items.append(item)
        if len(items) == size:
            yield tuple(items)
            items = []
    if items:
        yield tuple(items)


def truncateLogData(data, maxSize):
    return _legacy_truncate_log_data(_text(data), int(maxSize))


def _restore_pickle_string(state):
    return PickleString(_base64.standard_b64decode(state).decode("utf-8"))


class PickleString(str):
    """A text whose pickled state is the Base64 form of its UTF-8 bytes."""

    def __getstate__(self):
        return _base64.standard_b64encode(self.encode("utf-8"))

    def __setstate__(self, state):
        pass

    def __reduce__(self):
        return (_restore_pickle_string, (self.__getstate__(),))

    def __reduce_ex__(self, protocol):
        return self.__reduce__()


def getfqdn(name="", conf=None):
    return _legacy_getfqdn(_text(name or ""))


def removeDirectory(directory):
    _legacy_remove_directory(_os.fsdecode(directory))


def md5sum(filename):
    return _legacy_md5sum(_os.fsdecode(filename))


compareVersions = compare_versions
generateZorvHostKey = generate_zorv_host_key
ipAddressInNetwork = ip_address_in_network
)PY";

class FindFilesIterator {
 public:
  FindFilesIterator(std::string directory, legacy::FindFilesOptions options)
      : gen_(std::move(directory), std::move(options)) {}
  std::optional<std::string> next() { return gen_.next(); }

 private:
  legacy::FindFilesGenerator gen_;
};

}  // namespace

ZORV_PYTHON_BINDINGS(kLayerFoundation + 1, "legacy") {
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
  py::exec(kGlue, ns);

  // The cipher's errors reach scripts as the classes defined above.
  static py::object crypto_error = ns["CryptoError"];
  static py::object blowfish_error = ns["BlowfishError"];
  py::register_exception_translator([](std::exception_ptr p) {
    if (!p) return;
    try {
      std::rethrow_exception(p);
    } catch (const legacy::BlowfishError& e) {
      PyErr_SetObject(blowfish_error.ptr(), py::str(e.message()).ptr());
    } catch (const legacy::CryptoError& e) {
      PyErr_SetObject(crypto_error.ptr(), py::str(e.message()).ptr());
    }
  });
}

}  // namespace zorv::python
