// Delta transfer in the scripting package: the librsync functions, zsync
// control files and `ZsyncFile`. File work releases the GIL. Bound after
// "formats", whose `LockableFile` is the base of `ZsyncFile`.
#include <string>

#include <functional>
#include <optional>

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include "depot/librsync.h"
#include "depot/patch_instructions.h"
#include "depot/zsync.h"
#include "depot/zsync_file.h"
#include "python/value_cast.h"
#include "python/module.h"

namespace zorv::python {

ZORV_PYTHON_BINDINGS(kLayerUpper, "transfer_delta") {
  m.attr("RS_DEFAULT_BLOCK_LEN") = depot::RS_DEFAULT_BLOCK_LEN;
  m.attr("RS_DEFAULT_STRONG_LEN") = depot::RS_DEFAULT_STRONG_LEN;
  m.attr("RS_MD4_SIG_MAGIC") = depot::RS_MD4_SIG_MAGIC;
  m.attr("RS_JOB_BLOCKSIZE") = depot::RS_JOB_BLOCKSIZE;
  m.attr("MAX_SPOOL") = depot::MAX_SPOOL;
  m.attr("RS_DONE") = depot::RS_DONE;
  m.attr("RS_BLOCKED") = depot::RS_BLOCKED;

  m.def(
      "librsyncSignature",
      [](const std::string& filename, bool base64Encoded) -> py::object {
        std::string signature;
        {
          py::gil_scoped_release g;
          signature = depot::librsyncSignature(filename, base64Encoded);
        }
        if (base64Encoded) return py::str(signature);
        return py::bytes(signature);
      },
      py::arg("filename"), py::arg("base64Encoded") = true);
  m.def(
      "librsyncDeltaFile",
      [](const std::string& filename, py::bytes signature, const std::string& deltafile) {
        std::string raw = signature;
        py::gil_scoped_release g;
        depot::librsyncDeltaFile(filename, raw, deltafile);
      },
      py::arg("filename"), py::arg("signature"), py::arg("deltafile"));
  m.def(
      "librsyncPatchFile",
      [](const std::string& oldfile, const std::string& deltafile, const std::string& newfile) {
        py::gil_scoped_release g;
        depot::librsyncPatchFile(oldfile, deltafile, newfile);
      },
      py::arg("oldfile"), py::arg("deltafile"), py::arg("newfile"));

  m.def("calc_block_size", &depot::calc_block_size, py::arg("file_size"));
  m.def(
      "create_zsync_file",
      [](const std::string& file, const std::string& zsync_file, bool legacy_mode, py::object progress_callback) {
        std::function<void(std::int64_t, std::int64_t)> callback;
        if (!progress_callback.is_none())
          callback = [progress_callback](std::int64_t done, std::int64_t total) {
            py::gil_scoped_acquire gil;
            progress_callback(done, total);
          };
        py::gil_scoped_release g;
        depot::create_zsync_file(file, zsync_file, legacy_mode, callback);
      },
      py::arg("file"), py::arg("zsync_file"), py::arg("legacy_mode") = true,
      py::arg("progress_callback") = py::none());

  using depot::PatchInstruction;
  m.attr("SOURCE_REMOTE") = depot::SOURCE_REMOTE;
  py::class_<PatchInstruction>(m, "PatchInstruction")
      .def(py::init<int, std::int64_t, std::int64_t, std::int64_t>(), py::arg("source"),
           py::arg("source_offset"), py::arg("target_offset"), py::arg("size"))
      .def_readwrite("source", &PatchInstruction::source)
      .def_readwrite("source_offset", &PatchInstruction::source_offset)
      .def_readwrite("target_offset", &PatchInstruction::target_offset)
      .def_readwrite("size", &PatchInstruction::size)
      .def("copy", &PatchInstruction::copy)
      .def("__repr__", [](const PatchInstruction& i) {
        return "<PatchInstruction source=" + std::to_string(i.source) + " source_offset=" +
               std::to_string(i.source_offset) + " target_offset=" + std::to_string(i.target_offset) +
               " size=" + std::to_string(i.size) + ">";
      });
  using depot::Range;
  py::class_<Range>(m, "Range")
      .def(py::init<std::int64_t, std::int64_t>(), py::arg("start"), py::arg("end"))
      .def_readwrite("start", &Range::start)
      .def_readwrite("end", &Range::end)
      .def_property_readonly("size", &Range::size)
      .def(py::self == py::self)
      .def("__hash__", [](const Range& r) { return py::hash(py::make_tuple(r.start, r.end)); });
  m.def(
      "instructions_by_source_range",
      [](const std::vector<PatchInstruction>& instructions) {
        py::dict groups;
        for (auto& [range, list] : depot::instructions_by_source_range(instructions))
          groups[py::cast(range)] = py::cast(list);
        return groups;
      },
      py::arg("instructions"));
  m.def(
      "optimize_instructions",
      [](py::list instructions, std::int64_t min_remote_gap) {
        auto list = instructions.cast<std::vector<PatchInstruction>>();
        auto result = depot::optimize_instructions(list, min_remote_gap);
        // The caller's list is reordered by target offset, as its items stay.
        py::module_ op = py::module_::import("operator");
        instructions.attr("sort")(py::arg("key") = op.attr("attrgetter")("target_offset"));
        return result;
      },
      py::arg("instructions"), py::arg("min_remote_gap") = 16384);

  using depot::ZsyncFile;
  py::class_<ZsyncFile, formats::LockableFile, std::shared_ptr<ZsyncFile>>(m, "ZsyncFile")
      .def(py::init([](py::handle filename, int64_t timeout) {
             return std::make_shared<ZsyncFile>(to_value(filename), timeout);
           }),
           py::arg("filename"), py::arg("lockFailTimeout") = ZsyncFile::kDefaultLockFailTimeout)
      .def(
          "parse",
          [](ZsyncFile& f, py::object) {
            py::gil_scoped_release g;
            f.parse();
          },
          py::arg("lines") = py::none())
      .def(
          "generate",
          [](ZsyncFile& f, std::optional<std::string> dataFile) {
            py::gil_scoped_release g;
            f.generate(dataFile);
          },
          py::arg("dataFile") = py::none())
      .def_property_readonly("_header",
                             [](const ZsyncFile& f) {
                               py::dict d;
                               for (const auto& [k, v] : f.header()) d[py::str(k)] = py::str(v);
                               return d;
                             })
      .def_property_readonly("_data", [](const ZsyncFile& f) { return py::bytes(f.data()); })
      .def_property_readonly("_parsed", &ZsyncFile::parsed);
}

}  // namespace zorv::python
