// Delta transfer in the scripting package: the librsync functions, zsync
// control files and `ZsyncFile`. File work releases the GIL. Bound after
// "formats", whose `LockableFile` is the base of `ZsyncFile`.
#include <string>

#include <functional>
#include <optional>

#include <pybind11/stl.h>

#include "depot/librsync.h"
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
