// Delta transfer in the scripting package: the librsync functions, zsync
// control files and `ZsyncFile`. File work releases the GIL. Bound after
// "formats", whose `LockableFile` is the base of `ZsyncFile`.
#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <functional>
#include <optional>
#include <string>

#include "depot/librsync.h"
#include "depot/patch_instructions.h"
#include "depot/patchers.h"
#include "depot/zsync.h"
#include "depot/zsync_file.h"
#include "python/case_insensitive_dict.h"
#include "python/module.h"
#include "python/py_ref.h"
#include "python/value_cast.h"

namespace zorv::python {

namespace {

using CoreCallback = std::function<void(std::int64_t, std::int64_t)>;

// A script's progress callback, called with the GIL (none: no callback).
CoreCallback core_callback(py::object callback) {
  if (callback.is_none()) return {};
  PyRef ref(callback);
  return [ref](std::int64_t done, std::int64_t total) {
    py::gil_scoped_acquire gil;
    ref.get()(done, total);
  };
}

// One path or a list of paths.
std::vector<std::string> path_list(py::handle files) {
  if (py::isinstance<py::str>(files) || py::isinstance<py::bytes>(files))
    return {coerce_text(files)};
  return coerce_text_list(files);
}

// A script's listener, called by method name with the GIL.
class PythonListener : public depot::ProgressListener {
 public:
  explicit PythonListener(py::handle object) : object_(object) {}
  const void* identity() const override { return object_.ptr(); }
  void progress_changed(depot::Patcher& patcher, std::int64_t position, std::int64_t total,
                        std::int64_t per_second) override {
    py::gil_scoped_acquire gil;
    try {
      object_.get().attr("progress_changed")(py::cast(&patcher, py::return_value_policy::reference),
                                             position, total, per_second);
    } catch (py::error_already_set& e) {
      throw RuntimeError(e.what());
    }
  }

 private:
  PyRef object_;
};

// A target given as an open target or a path.
depot::PatchTargetPtr target_of(py::handle target) {
  if (py::isinstance<depot::PatchTarget>(target)) return target.cast<depot::PatchTargetPtr>();
  return depot::PatchTarget::open(coerce_text(target));
}

// Patchers written in Python override run().
class PyPatcher : public depot::Patcher {
 public:
  using depot::Patcher::Patcher;
  void run() override { PYBIND11_OVERRIDE(void, depot::Patcher, run); }
};

}  // namespace

void init_area_transfer_delta(py::module_& m) {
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
      [](const std::string& file, const std::string& zsync_file, bool legacy_mode,
         py::object progress_callback) {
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
      .def("__repr__", &PatchInstruction::repr);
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

  py::dict front = run_in_namespace(m, "zorv/_depot_delta.py");
  m.attr("CaseInsensitiveDict") = case_insensitive_dict_class(m);
  m.attr("ProgressListener") = front["ProgressListener"];

  m.def("rs_version", &depot::rs_version);
  m.def(
      "md4",
      [](py::bytes block, int num_bytes) {
        return py::bytes(depot::md4(std::string(block), num_bytes));
      },
      py::arg("block"), py::arg("num_bytes") = 16);
  m.def(
      "rsum",
      [](py::bytes block, int num_bytes) { return depot::rsum(std::string(block), num_bytes); },
      py::arg("block"), py::arg("num_bytes") = 4);
  auto byte_of = [](py::handle c) -> unsigned char {
    if (py::isinstance<py::bytes>(c)) {
      std::string s = c.cast<std::string>();
      if (s.size() != 1) throw ValueError("Expected one byte");
      return static_cast<unsigned char>(s[0]);
    }
    return static_cast<unsigned char>(c.cast<int>() & 0xff);
  };
  m.def(
      "update_rsum",
      [byte_of](std::uint32_t rsum, py::handle old_char, py::handle new_char,
                std::int64_t block_size) {
        return depot::update_rsum(rsum, byte_of(old_char), byte_of(new_char), block_size);
      },
      py::arg("rsum"), py::arg("old_char"), py::arg("new_char"), py::arg("block_size"));

  using depot::BlockInfo;
  py::class_<BlockInfo>(m, "BlockInfo")
      .def_readonly("block_id", &BlockInfo::block_id)
      .def_readonly("offset", &BlockInfo::offset)
      .def_readonly("rsum", &BlockInfo::rsum)
      .def_property_readonly("checksum",
                             [](const BlockInfo& b) {
                               return py::bytes(reinterpret_cast<const char*>(b.checksum.data()),
                                                b.checksum.size());
                             })
      .def("__repr__", [](const BlockInfo& b) {
        return "<BlockInfo block_id=" + std::to_string(b.block_id) +
               " offset=" + std::to_string(b.offset) + " rsum=" + std::to_string(b.rsum) + ">";
      });
  using depot::ZsyncFileInfo;
  py::class_<ZsyncFileInfo>(m, "ZsyncFileInfo")
      .def(py::init<>())
      .def_readwrite("version", &ZsyncFileInfo::version)
      .def_readwrite("filename", &ZsyncFileInfo::filename)
      .def_readwrite("mtime", &ZsyncFileInfo::mtime)
      .def_readwrite("block_size", &ZsyncFileInfo::block_size)
      .def_readwrite("length", &ZsyncFileInfo::length)
      .def_readwrite("seq_matches", &ZsyncFileInfo::seq_matches)
      .def_readwrite("rsum_bytes", &ZsyncFileInfo::rsum_bytes)
      .def_readwrite("checksum_bytes", &ZsyncFileInfo::checksum_bytes)
      .def_readwrite("url", &ZsyncFileInfo::url)
      .def_readwrite("sha1", &ZsyncFileInfo::sha1)
      .def_property_readonly("block_infos", [](const ZsyncFileInfo& i) { return i.block_infos; })
      .def("__repr__", [](const ZsyncFileInfo& i) {
        return "<ZsyncFileInfo filename=" + i.filename + " length=" + std::to_string(i.length) +
               " block_size=" + std::to_string(i.block_size) + ">";
      });

  m.def(
      "calc_block_infos",
      [](const std::string& file, std::int64_t block_size, int rsum_bytes, int checksum_bytes,
         py::object progress_callback) {
        auto callback = core_callback(progress_callback);
        py::gil_scoped_release g;
        return depot::calc_block_infos(file, block_size, rsum_bytes, checksum_bytes, callback);
      },
      py::arg("file"), py::arg("block_size"), py::arg("rsum_bytes") = 4,
      py::arg("checksum_bytes") = 16, py::arg("progress_callback") = py::none());
  m.def("read_zsync_file", &depot::read_zsync_file, py::arg("zsync_file"),
        py::call_guard<py::gil_scoped_release>());
  m.def("write_zsync_file", &depot::write_zsync_file, py::arg("info"), py::arg("zsync_file"),
        py::call_guard<py::gil_scoped_release>());
  m.def(
      "create_zsync_info",
      [](const std::string& file, bool legacy_mode, py::object progress_callback) {
        auto callback = core_callback(progress_callback);
        py::gil_scoped_release g;
        return depot::create_zsync_info(file, legacy_mode, callback);
      },
      py::arg("file"), py::arg("legacy_mode") = true, py::arg("progress_callback") = py::none());
  m.def(
      "get_patch_instructions",
      [](const ZsyncFileInfo& zsync_info, py::handle files, py::object progress_callback,
         bool optimized) {
        auto paths = path_list(files);
        auto callback = core_callback(progress_callback);
        py::gil_scoped_release g;
        auto instructions = depot::get_patch_instructions(zsync_info, paths, callback);
        return optimized ? depot::optimize_instructions(instructions) : instructions;
      },
      py::arg("zsync_info"), py::arg("files"), py::arg("progress_callback") = py::none(),
      py::arg("optimized") = false);

  using depot::PatchTarget;
  py::class_<PatchTarget, std::shared_ptr<PatchTarget>>(m, "PatchTarget")
      .def(py::init([](const std::string& path) { return PatchTarget::open(path); }),
           py::arg("path"))
      .def_property_readonly("path", &PatchTarget::path)
      .def("close", &PatchTarget::close);

  using depot::Patcher;
  py::class_<Patcher, PyPatcher>(m, "Patcher")
      .def(py::init([](std::vector<PatchInstruction> instructions, py::handle target_file) {
             return new PyPatcher(std::move(instructions), target_of(target_file));
           }),
           py::arg("instructions"), py::arg("target_file"))
      .def_property_readonly_static("chunk_size", [](py::object) { return Patcher::chunk_size; })
      .def_property_readonly("total_position", &Patcher::total_position)
      .def_property_readonly("total_size", &Patcher::total_size)
      .def_property_readonly("per_second", &Patcher::per_second)
      .def_property_readonly("instructions", &Patcher::instructions)
      .def_property_readonly("target_file", &Patcher::target_file)
      .def("abort", &Patcher::abort)
      .def(
          "register_progress_listener",
          [](Patcher& p, py::handle listener) {
            p.register_progress_listener(std::make_shared<PythonListener>(listener));
          },
          py::arg("listener"))
      .def(
          "unregister_progress_listener",
          [](Patcher& p, py::handle listener) {
            p.unregister_progress_listener(PythonListener(listener));
          },
          py::arg("listener"))
      .def("run", &Patcher::run, py::call_guard<py::gil_scoped_release>());
  py::class_<depot::FilePatcher, Patcher>(m, "FilePatcher")
      .def(py::init([](std::vector<PatchInstruction> instructions, py::handle target_file,
                       const std::string& source_file) {
             return new depot::FilePatcher(std::move(instructions), target_of(target_file),
                                           source_file);
           }),
           py::arg("instructions"), py::arg("target_file"), py::arg("source_file"))
      .def_property_readonly("source_file", &depot::FilePatcher::source_file);
  py::class_<depot::HTTPPatcher, Patcher>(m, "HTTPPatcher")
      .def(py::init([](std::vector<PatchInstruction> instructions, py::handle target_file,
                       const std::string& url, py::object headers, int max_ranges_per_request,
                       double read_timeout, std::optional<std::string> ca_file) {
             std::vector<std::pair<std::string, std::string>> list;
             if (!headers.is_none())
               for (auto item : headers.attr("items")())
                 list.emplace_back(coerce_text(item.cast<py::tuple>()[0]),
                                   coerce_text(item.cast<py::tuple>()[1]));
             return new depot::HTTPPatcher(std::move(instructions), target_of(target_file), url,
                                           std::move(list), max_ranges_per_request, read_timeout,
                                           std::move(ca_file));
           }),
           py::arg("instructions"), py::arg("target_file"), py::arg("url"),
           py::arg("headers") = py::none(), py::arg("max_ranges_per_request") = 30,
           py::arg("read_timeout") = 28800, py::arg("ca_file") = py::none())
      .def_property_readonly("url", &depot::HTTPPatcher::url)
      .def_property_readonly("request_count", &depot::HTTPPatcher::request_count);

  m.def(
      "patch_file",
      [](py::handle files, std::vector<PatchInstruction> instructions, py::object patcher_factory,
         std::optional<std::string> output_file, bool delete_files, py::object return_hash,
         std::optional<std::string> expected_sha1) {
        auto paths = path_list(files);
        std::string hash = return_hash.is_none() ? std::string() : coerce_text(return_hash);
        depot::PatcherFactory factory;
        if (!patcher_factory.is_none()) {
          PyRef ref(patcher_factory);
          factory = [ref](std::vector<PatchInstruction> list, depot::PatchTargetPtr target) {
            py::gil_scoped_acquire gil;
            py::object patcher = ref.get()(py::cast(list), py::cast(target));
            patcher.attr("run")();
          };
        }
        std::string digest;
        {
          py::gil_scoped_release g;
          digest = depot::patch_file(paths, instructions, factory, output_file, delete_files, hash,
                                     expected_sha1);
        }
        return py::bytes(digest);
      },
      py::arg("files"), py::arg("instructions"), py::arg("patcher_factory"),
      py::arg("output_file") = py::none(), py::arg("delete_files") = true,
      py::arg("return_hash") = "sha1", py::arg("expected_sha1") = py::none());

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
