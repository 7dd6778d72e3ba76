// The text-file family and the file formats for scripts: File, LockableFile,
// TextFile, ConfigFile, IniFile, ChangelogFile and the format classes built on
// them. Script subclasses may override open, close, readlines, writelines and
// parse; the C++ code calls the overrides (the trampolines below). Work that
// may wait (locks, disk) runs without the GIL.
#include "python/bind_formats.h"

#include <pybind11/stl.h>

#include "formats/changelog_file.h"
#include "formats/config_file.h"
#include "formats/ini_file.h"
#include "formats/text_file.h"
#include "foundation/errors.h"
#include "python/error_bridge.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

using namespace zorv::formats;

namespace {

py::dict& helpers() {
  static py::dict* ns = nullptr;
  if (ns == nullptr) ns = new py::dict();
  return *ns;
}

std::vector<std::string> lines_arg(const py::object& lines) {
  if (lines.is_none()) return {};
  return coerce_text_list(lines);
}

py::list to_py_lines(const TextLines& lines) {
  py::list out(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    out[i] = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(l.data(), static_cast<Py_ssize_t>(l.size()), "surrogateescape"));
  }
  return out;
}

py::object struct_time(const std::tm& t) {
  py::tuple fields = py::make_tuple(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                                    t.tm_sec, (t.tm_wday + 6) % 7, t.tm_yday + 1, t.tm_isdst);
  return py::module_::import("time").attr("struct_time")(fields);
}

py::dict entry_to_py(const ChangelogEntry& e) {
  py::dict d;
  d["package"] = e.package;
  d["version"] = e.version;
  d["release"] = e.release;
  d["urgency"] = e.urgency;
  d["changelog"] = e.changelog;
  d["maintainerName"] = e.maintainerName;
  d["maintainerEmail"] = e.maintainerEmail;
  d["date"] = struct_time(e.date);
  return d;
}

void add_entry(ChangelogFile& file, py::handle entry) {
  if (!py::isinstance<py::dict>(entry)) throw TypeError("A change-log entry is a dict");
  py::dict d = py::reinterpret_borrow<py::dict>(entry);
  py::object date = d.contains("date") ? py::object(d["date"]) : py::none();
  if (!date.is_none() && py::isinstance(date, py::module_::import("time").attr("struct_time"))) {
    py::dict copy = py::reinterpret_steal<py::dict>(PyDict_Copy(d.ptr()));
    copy["date"] = 0;
    std::tm t{};
    t.tm_year = date.attr("tm_year").cast<int>() - 1900;
    t.tm_mon = date.attr("tm_mon").cast<int>() - 1;
    t.tm_mday = date.attr("tm_mday").cast<int>();
    t.tm_hour = date.attr("tm_hour").cast<int>();
    t.tm_min = date.attr("tm_min").cast<int>();
    t.tm_sec = date.attr("tm_sec").cast<int>();
    t.tm_wday = (date.attr("tm_wday").cast<int>() + 1) % 7;
    t.tm_yday = date.attr("tm_yday").cast<int>() - 1;
    t.tm_isdst = date.attr("tm_isdst").cast<int>();
    file.addEntry(to_value(copy).as_map(), t);
    return;
  }
  file.addEntry(to_value(d).as_map());
}

}  // namespace

void bind_text_family(py::module_& m) {
  run_in_namespace(m, "zorv/_formats.py", helpers());
  m.attr("requiresParsing") = helpers()["requiresParsing"];

  py::class_<FileHandle, std::shared_ptr<FileHandle>>(m, "FileHandle")
      .def_property_readonly("name", &FileHandle::name)
      .def_property_readonly("mode", &FileHandle::mode)
      .def_property_readonly("closed", &FileHandle::closed)
      .def("fileno", &FileHandle::fileno)
      .def(
          "read",
          [](FileHandle& h, int64_t size) -> py::object {
            std::string data;
            {
              py::gil_scoped_release release;
              data = h.read(size);
            }
            if (h.binary()) return py::bytes(data);
            return py::str(data);
          },
          py::arg("size") = -1)
      .def("readline",
           [](FileHandle& h) -> py::object {
             std::string data = h.readline();
             if (h.binary()) return py::bytes(data);
             return py::str(data);
           })
      .def("write",
           [](FileHandle& h, py::handle data) {
             if (h.binary()) {
               if (!py::isinstance<py::bytes>(data) && !py::isinstance<py::bytearray>(data))
                 throw TypeError("a bytes-like object is required, not '" +
                                 std::string(py::str(data.get_type().attr("__name__"))) + "'");
               return h.write(std::string(py::bytes(py::reinterpret_borrow<py::object>(data))));
             }
             if (!py::isinstance<py::str>(data))
               throw TypeError("write() argument must be str, not " +
                               std::string(py::str(data.get_type().attr("__name__"))));
             return h.write(data.cast<std::string>());
           })
      .def("flush", &FileHandle::flush)
      .def("seek", &FileHandle::seek, py::arg("offset"), py::arg("whence") = 0)
      .def("tell", &FileHandle::tell)
      .def("truncate", &FileHandle::truncate, py::arg("size") = py::none())
      .def("close", &FileHandle::close)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](FileHandle& h, py::args) { h.close(); });

  py::class_<File, PyFile<File>, std::shared_ptr<File>>(m, "File")
      .def(py::init([](py::handle filename) {
             return std::make_shared<PyFile<File>>(to_value(filename));
           }),
           py::arg("filename"))
      .def("getFilename", &File::getFilename)
      .def(
          "setFilename", [](File& f, py::handle name) { f.setFilename(to_value(name)); },
          py::arg("filename"))
      .def("exists", &File::exists)
      .def("delete", &File::delete_file)
      .def(
          "chown",
          [](File& f, py::handle user, py::handle group) {
            f.chown(to_value(user), to_value(group));
          },
          py::arg("user"), py::arg("group"))
      .def(
          "chmod", [](File& f, py::handle mode) { f.chmod(to_value(mode)); }, py::arg("mode"))
      .def(
          "create",
          [](File& f, py::handle user, py::handle group, py::handle mode) {
            Value u = to_value(user), g = to_value(group), md = to_value(mode);
            py::gil_scoped_release release;
            f.create(u, g, md);
          },
          py::arg("user") = py::none(), py::arg("group") = py::none(), py::arg("mode") = py::none())
      .def(
          "open",
          [](File& f, const std::string& mode) {
            py::gil_scoped_release release;
            return f.File::open(mode);
          },
          py::arg("mode") = "r")
      .def("close",
           [](File& f) {
             py::gil_scoped_release release;
             f.File::close();
           })
      .def("__getattr__", [](File& f, const std::string& name) -> py::object {
        // Stream operations the class does not define go to the open handle.
        if (!name.empty() && name[0] == '_') {
          throw py::attribute_error("'File' object has no attribute '" + name + "'");
        }
        if (!f.handle()) return py::none();
        return py::cast(f.handle()).attr(name.c_str());
      });

  py::class_<LockableFile, File, PyFile<LockableFile>, std::shared_ptr<LockableFile>>(
      m, "LockableFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyFile<LockableFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def_property("_lockFailTimeout", &LockableFile::lockFailTimeout,
                    &LockableFile::setLockFailTimeout)
      .def(
          "open",
          [](LockableFile& f, const std::string& mode, std::optional<std::string> encoding,
             const std::string& errors) {
            py::gil_scoped_release release;
            return f.open_locked(mode, encoding, errors);
          },
          py::arg("mode") = "r", py::arg("encoding") = py::none(), py::arg("errors") = "replace")
      .def("close", [](LockableFile& f) {
        py::gil_scoped_release release;
        f.LockableFile::close();
      });

  py::class_<TextFile, LockableFile, PyTextFile<TextFile>, std::shared_ptr<TextFile>>(m, "TextFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<TextFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "open",
          [](TextFile& f, const std::string& mode, std::optional<std::string> encoding,
             const std::string& errors) {
            py::gil_scoped_release release;
            return f.open_locked(mode, encoding, errors);
          },
          py::arg("mode") = "r", py::arg("encoding") = "utf-8", py::arg("errors") = "replace")
      .def("readlines",
           [](TextFile& f) {
             {
               py::gil_scoped_release release;
               f.TextFile::readlines();
             }
             return to_py_lines(f.lines());
           })
      .def("getLines", [](TextFile& f) { return to_py_lines(f.lines()); })
      .def(
          "write", [](TextFile& f, const std::string& text) { f.write(text); }, py::arg("str"))
      .def(
          "writelines",
          [](TextFile& f, py::object sequence) {
            auto lines = lines_arg(sequence);
            py::gil_scoped_release release;
            f.TextFile::writelines(lines);
          },
          py::arg("sequence") = py::list())
      .def_property(
          "_parsed", [](TextFile& f) { return f.parsed(); },
          [](TextFile& f, bool parsed) { set_parsed_flag(f, parsed); })
      .def_property_readonly("_lines", [](TextFile& f) { return to_py_lines(f.lines()); });

  py::class_<ChangelogFile, TextFile, PyTextFile<ChangelogFile>, std::shared_ptr<ChangelogFile>>(
      m, "ChangelogFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<PyTextFile<ChangelogFile>>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000)
      .def(
          "parse",
          [](ChangelogFile& f, py::object lines) {
            auto given = lines_arg(lines);
            {
              py::gil_scoped_release release;
              f.ChangelogFile::parse(given);
            }
            py::list out;
            for (const auto& e : f.getEntries()) out.append(entry_to_py(e));
            return out;
          },
          py::arg("lines") = py::none())
      .def("generate",
           [](ChangelogFile& f) {
             py::gil_scoped_release release;
             f.generate();
           })
      .def("getEntries",
           [](ChangelogFile& f) {
             py::list out;
             for (const auto& e : f.getEntries()) out.append(entry_to_py(e));
             return out;
           })
      .def(
          "setEntries",
          [](ChangelogFile& f, py::handle entries) {
            f.setEntries({});
            for (auto e : coerce_list(entries)) add_entry(f, e);
          },
          py::arg("entries"))
      .def(
          "addEntry", [](ChangelogFile& f, py::handle entry) { add_entry(f, entry); },
          py::arg("entry"));

  py::class_<ConfigFile, TextFile, PyTextFile<ConfigFile>, std::shared_ptr<ConfigFile>>(
      m, "ConfigFile")
      .def(
          py::init([](py::handle filename, int64_t timeout, py::object comment_chars, bool lstrip) {
            return std::make_shared<PyTextFile<ConfigFile>>(
                to_value(filename), timeout, coerce_text_list(comment_chars), lstrip);
          }),
          py::arg("filename"), py::arg("lockFailTimeout") = 2000,
          py::arg("commentChars") = std::vector<std::string>{";", "#"}, py::arg("lstrip") = true)
      .def(
          "parse",
          [](ConfigFile& f, py::object lines) {
            auto given = lines_arg(lines);
            py::gil_scoped_release release;
            return f.ConfigFile::parse(given);
          },
          py::arg("lines") = py::none())
      .def_property_readonly("_commentChars", &ConfigFile::commentChars)
      .def_property_readonly("_lstrip", &ConfigFile::lstrip);

  py::class_<IniFile, ConfigFile, PyTextFile<IniFile>, std::shared_ptr<IniFile>>(m, "IniFile")
      .def(py::init([](py::handle filename, int64_t timeout, bool ignore_case, bool raw) {
             return std::make_shared<PyTextFile<IniFile>>(to_value(filename), timeout, ignore_case,
                                                          raw);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = 2000, py::arg("ignoreCase") = true,
           py::arg("raw") = true)
      .def(
          "setSectionSequence",
          [](IniFile& f, py::handle list) { f.setSectionSequence(coerce_text_list(list)); },
          py::arg("sectionSequence"))
      .def("setKeepOrdering", &IniFile::setKeepOrdering, py::arg("keepOrdering"))
      .def(
          "parse",
          [](IniFile& f, py::object lines, bool return_comments) -> py::object {
            auto given = lines_arg(lines);
            std::pair<Map, Map> result;
            {
              py::gil_scoped_release release;
              if (return_comments) {
                result = f.IniFile::parse_with_comments(given);
              } else {
                result.first = f.IniFile::parse(given);
              }
            }
            py::object document = helpers()["_ini_document"](from_value(Value(result.first)));
            if (!return_comments) return document;
            return py::make_tuple(document, from_value(Value(result.second)));
          },
          py::arg("lines") = py::none(), py::arg("returnComments") = false)
      .def(
          "generate",
          [](IniFile& f, py::object document, py::object comments) {
            Value doc =
                document.is_none() ? Value() : to_value(helpers()["_ini_sections"](document));
            Value com = comments.is_none() ? Value::map() : to_value(comments);
            if (!com.is_map()) throw TypeError("comments must be a dict");
            py::gil_scoped_release release;
            f.generate(doc, com.as_map());
          },
          py::arg("document"), py::arg("comments") = py::dict());
}

void init_area_formats(py::module_& m) {
  bind_text_family(m);
  bind_format_classes(m);
  bind_package_classes(m);
}

}  // namespace zorv::python
