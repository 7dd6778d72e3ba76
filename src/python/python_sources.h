// The package's Python modules (src/python/zorv/*.py). The plain interpreter
// runs the files installed beside the extension (build/python/zorv/, with
// their __pycache__ as for any module); zorvmain, or an extension copied away
// from them, runs the code compiled at build time from the embedded text.
// Either way the code carries the module's file name, so tracebacks, `inspect`
// and `linecache` show its lines. Call with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace zorv::python {

namespace py = pybind11;

struct EmbeddedSource {
  const char* path;  // relative to src/python, e.g. "zorv/_force.py"
  const char* text;
  const unsigned char* code;  // marshalled code object, compiled under `path`
  std::size_t code_size;
};

// Generated from the .py files at build time (embed_sources.py), with the
// bytecode magic number of the Python that compiled them.
extern const EmbeddedSource kEmbeddedSources[];
extern const std::size_t kEmbeddedSourceCount;
extern const unsigned char kEmbeddedMagic[4];

// Where the modules' files are installed (the extension's directory), or ""
// to run the embedded text only.
void set_source_directory(std::string directory);

// Runs the module `path` ("zorv/_force.py") with `ns` as its globals, after
// the names the native side put there, and returns `ns`. Throws
// py::error_already_set when the module raises or the path is unknown.
py::dict exec_source(const char* path, py::dict ns);

}  // namespace zorv::python
