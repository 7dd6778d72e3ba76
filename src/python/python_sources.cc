#include "python/python_sources.h"

#include <marshal.h>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace zorv::python {

namespace {

std::string& source_directory() {
  static std::string directory;
  return directory;
}

const EmbeddedSource* embedded(const char* path) {
  for (std::size_t i = 0; i < kEmbeddedSourceCount; ++i)
    if (std::strcmp(kEmbeddedSources[i].path, path) == 0) return &kEmbeddedSources[i];
  return nullptr;
}

// The code of an embedded module: the build's compiled form when this
// interpreter reads that bytecode, else the text compiled now.
py::object embedded_code(const EmbeddedSource& source) {
  long magic = PyImport_GetMagicNumber();
  bool same = true;
  for (int i = 0; i < 4; ++i)
    same = same && kEmbeddedMagic[i] == static_cast<unsigned char>((magic >> (8 * i)) & 0xff);
  PyObject* code =
      same ? PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(source.code),
                                            static_cast<Py_ssize_t>(source.code_size))
           : Py_CompileStringExFlags(source.text, source.path, Py_file_input, nullptr, -1);
  if (!code) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(code);
}

// Embedded text has no file to read its lines from: linecache gets them under
// the module's file name (no modification time, so checkcache keeps them).
void remember_lines(const char* filename, const char* text) {
  py::str source(text);
  py::module_::import("linecache").attr("cache")[py::str(filename)] =
      py::make_tuple(py::len(source), py::none(), source.attr("splitlines")(true), filename);
}

}  // namespace

void set_source_directory(std::string directory) { source_directory() = std::move(directory); }

py::dict exec_source(const char* path, py::dict ns) {
  py::object code;
  std::string filename = source_directory().empty() ? "" : source_directory() + "/" + path;
  std::error_code error;
  if (!filename.empty() && std::filesystem::is_regular_file(filename, error)) {
    // As the import system loads a module: its __pycache__ entry when that is
    // current, else the file compiled now (and cached where allowed).
    py::object loader =
        py::module_::import("importlib.machinery").attr("SourceFileLoader")(path, filename);
    code = loader.attr("get_code")(path);
  } else if (const EmbeddedSource* source = embedded(path)) {
    code = embedded_code(*source);
    remember_lines(path, source->text);
  } else {
    PyErr_Format(PyExc_ImportError, "no Python source %s in the package", path);
    throw py::error_already_set();
  }
  if (!ns.contains("__builtins__")) ns["__builtins__"] = py::module_::import("builtins");
  py::object result =
      py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), ns.ptr(), ns.ptr()));
  if (!result) throw py::error_already_set();
  return ns;
}

}  // namespace zorv::python
