// Trampolines of the text-file family: script subclasses override open,
// close, readlines, writelines and parse, and the C++ code of the family
// calls those overrides. Shared by the bind_formats*.cc files.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/file.h"
#include "formats/text_file.h"
#include "python/py_ref.h"

namespace zorv::python {

namespace py = pybind11;

template <class Base>
class PyFile : public Base {
 public:
  using Base::Base;
  std::shared_ptr<formats::FileHandle> open(const std::string& mode) override {
    PYBIND11_OVERRIDE(std::shared_ptr<formats::FileHandle>, Base, open, mode);
  }
  void close() override { PYBIND11_OVERRIDE(void, Base, close, ); }
};

template <class Base>
class PyTextFile : public PyFile<Base> {
 public:
  using PyFile<Base>::PyFile;
  const formats::TextLines& readlines() override {
    {
      py::gil_scoped_acquire gil;
      py::function override = py::get_override(static_cast<const Base*>(this), "readlines");
      if (override) {
        py::object result = override();
        this->lines_.assign(coerce_text_list(result));
        return this->lines_;
      }
    }
    return Base::readlines();
  }
  void writelines(const std::vector<std::string>& sequence) override {
    PYBIND11_OVERRIDE(void, Base, writelines, sequence);
  }

 protected:
  void parse_for_getter() override {
    {
      py::gil_scoped_acquire gil;
      py::function override = py::get_override(static_cast<const Base*>(this), "parse");
      if (override) {
        override();
        return;
      }
    }
    Base::parse_for_getter();
  }
};

inline void set_parsed_flag(formats::TextFile& file, bool parsed) { file.set_parsed(parsed); }

void bind_text_family(py::module_& m);
// The format classes built on the family (control, content, server
// configuration and DHCP files).
void bind_format_classes(py::module_& m);
void bind_package_classes(py::module_& m);

}  // namespace zorv::python
