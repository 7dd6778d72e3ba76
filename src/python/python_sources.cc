#include "python/python_sources.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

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

bool read_file(const std::string& filename, std::string& text) {
  std::ifstream in(filename, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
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
  std::string filename;
  std::string text;
  if (!source_directory().empty() && read_file(source_directory() + "/" + path, text)) {
    filename = source_directory() + "/" + path;
  } else if (const EmbeddedSource* source = embedded(path)) {
    filename = path;
    text = source->text;
    remember_lines(path, source->text);
  } else {
    PyErr_Format(PyExc_ImportError, "no Python source %s in the package", path);
    throw py::error_already_set();
  }
  if (!ns.contains("__builtins__")) ns["__builtins__"] = py::module_::import("builtins");
  py::object code = py::reinterpret_steal<py::object>(
      Py_CompileStringExFlags(text.c_str(), filename.c_str(), Py_file_input, nullptr, -1));
  if (!code) throw py::error_already_set();
  py::object result =
      py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), ns.ptr(), ns.ptr()));
  if (!result) throw py::error_already_set();
  return ns;
}

}  // namespace zorv::python
