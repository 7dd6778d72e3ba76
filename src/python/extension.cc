// The importable form of the package (`import zorv` from a plain interpreter).
// Its Python modules are installed beside it (build/python/zorv/*.py).
#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "python/module.h"

namespace {

std::string extension_directory() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&extension_directory), &info) == 0 || !info.dli_fname)
    return {};
  std::error_code error;
  return std::filesystem::absolute(info.dli_fname, error).parent_path().string();
}

}  // namespace

PYBIND11_MODULE(zorv, m) { zorv::python::init_module(m, extension_directory()); }
