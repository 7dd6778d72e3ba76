// Disks in the scripting package: Harddisk with its fields and methods,
// getHarddisks, getDiskSpaceUsage, getBlockDeviceBusType and
// getBlockDeviceContollerInfo. Every method that runs a tool or touches the
// device releases the GIL; hooks take it back when they run.
#include <pybind11/stl.h>

#include "python/module.h"
#include "python/system_hooks.h"
#include "python/value_cast.h"
#include "system/disk/harddisk.h"

namespace zorv::python {

namespace {

using system::Harddisk;
using system::HarddiskPtr;
using release = py::call_guard<py::gil_scoped_release>;

template <typename F>
auto unlocked(F&& f) {
  py::gil_scoped_release nogil;
  return f();
}

}  // namespace

void init_area_disk(py::module_& m) {
  py::class_<Harddisk, HarddiskPtr> cls(m, "Harddisk");
  cls.def(py::init([](const Value& device) {
            return unlocked([&] { return Harddisk::create(device); });
          }),
          py::arg("device"));
#define ZORV_FIELD(name) cls.def_readwrite(#name, &Harddisk::name)
  ZORV_FIELD(device);
  ZORV_FIELD(model);
  ZORV_FIELD(signature);
  ZORV_FIELD(biosDevice);
  ZORV_FIELD(totalCylinders);
  ZORV_FIELD(totalSectors);
  ZORV_FIELD(cylinders);
  ZORV_FIELD(heads);
  ZORV_FIELD(sectors);
  ZORV_FIELD(bytesPerSector);
  ZORV_FIELD(bytesPerCylinder);
  ZORV_FIELD(label);
  ZORV_FIELD(size);
  ZORV_FIELD(partitions);
  ZORV_FIELD(ldPreload);
  ZORV_FIELD(dosCompatibility);
  ZORV_FIELD(blockAlignment);
  ZORV_FIELD(rotational);
#undef ZORV_FIELD
  cls.def("setDosCompatibility", &Harddisk::setDosCompatibility, py::arg("comp") = Value(true))
      .def("setBlockAlignment", &Harddisk::setBlockAlignment, py::arg("align") = Value(false))
      .def("getBusType", &Harddisk::getBusType, release())
      .def("getControllerInfo", &Harddisk::getControllerInfo, release())
      .def("useBIOSGeometry", &Harddisk::useBIOSGeometry, release())
      .def("readRotational", &Harddisk::readRotational, release())
      .def("setDiskLabelType", &Harddisk::setDiskLabelType, py::arg("label"))
      .def("readPartitionTable", &Harddisk::readPartitionTable, release())
      .def("writePartitionTable", &Harddisk::writePartitionTable, release())
      .def("deletePartitionTable", &Harddisk::deletePartitionTable, release())
      .def("getPartitions", [](Harddisk& d) { return d.partitions; })
      .def(
          "getPartition", [](Harddisk& d, const Value& n) { return d.getPartition(n); },
          py::arg("number"))
      .def("deletePartition", &Harddisk::deletePartition, py::arg("partition"), release())
      .def(
          "mountPartition",
          [](Harddisk& d, const Value& partition, const Value& mountpoint, py::kwargs options) {
            Value opts = Value::map();
            for (auto item : options)
              opts[py::str(item.first).cast<std::string>()] = to_value(item.second);
            unlocked([&] {
              d.mountPartition(partition, mountpoint, opts);
              return 0;
            });
          },
          py::arg("partition"), py::arg("mountpoint"))
      .def("umountPartition", &Harddisk::umountPartition, py::arg("partition"), release())
      .def("createPartition", &Harddisk::createPartition, py::arg("start"), py::arg("end"),
           py::arg("fs"), py::arg("type") = Value("primary"), py::arg("boot") = Value(false),
           py::arg("lba") = Value(false), py::arg("number") = Value(), release())
      .def("getSignature", &Harddisk::getSignature, release())
      .def("setPartitionId", &Harddisk::setPartitionId, py::arg("partition"), py::arg("id"),
           release())
      .def("setPartitionBootable", &Harddisk::setPartitionBootable, py::arg("partition"),
           py::arg("bootable"), release())
      .def("readMasterBootRecord",
           [](Harddisk& d) { return unlocked([&] { return d.readMasterBootRecord(); }); })
      .def("writeMasterBootRecord", &Harddisk::writeMasterBootRecord,
           py::arg("system") = Value("auto"), release())
      .def(
          "readPartitionBootRecord",
          [](Harddisk& d, const Value& p) {
            return unlocked([&] { return d.readPartitionBootRecord(p); });
          },
          py::arg("partition") = Value(1))
      .def("writePartitionBootRecord", &Harddisk::writePartitionBootRecord,
           py::arg("partition") = Value(1), py::arg("fsType") = Value("auto"), release())
      .def("setNTFSPartitionStartSector", &Harddisk::setNTFSPartitionStartSector,
           py::arg("partition"), py::arg("sector") = Value(0), release())
      .def("createFilesystem", &Harddisk::createFilesystem, py::arg("partition"),
           py::arg("fs") = Value(), release())
      .def("resizeFilesystem", &Harddisk::resizeFilesystem, py::arg("partition"),
           py::arg("size") = Value(0), py::arg("fs") = Value(), release())
      .def(
          "shred",
          [](Harddisk& d, const Value& partition, const Value& iterations, py::object subject) {
            auto progress = progress_reporter(subject);
            unlocked([&] {
              d.shred(partition, iterations, progress);
              return 0;
            });
          },
          py::arg("partition") = Value(0), py::arg("iterations") = Value(25),
          py::arg("progressSubject") = py::none())
      .def(
          "zeroFill",
          [](Harddisk& d, const Value& partition, py::object subject) {
            auto progress = progress_reporter(subject);
            unlocked([&] {
              d.zeroFill(partition, progress);
              return 0;
            });
          },
          py::arg("partition") = Value(0), py::arg("progressSubject") = py::none())
      .def(
          "randomFill",
          [](Harddisk& d, const Value& partition, py::object subject) {
            auto progress = progress_reporter(subject);
            unlocked([&] {
              d.randomFill(partition, progress);
              return 0;
            });
          },
          py::arg("partition") = Value(0), py::arg("progressSubject") = py::none())
      .def(
          "fill",
          [](Harddisk& d, const Value& partition, const Value& infile, py::object subject) {
            auto progress = progress_reporter(subject);
            unlocked([&] {
              d.fill(partition, infile, progress);
              return 0;
            });
          },
          py::arg("partition") = Value(0), py::arg("infile") = Value(""),
          py::arg("progressSubject") = py::none())
      .def(
          "saveImage",
          [](Harddisk& d, const Value& partition, const Value& imageFile, py::object subject) {
            auto progress = progress_reporter(subject);
            return unlocked([&] { return d.saveImage(partition, imageFile, progress).to_value(); });
          },
          py::arg("partition"), py::arg("imageFile"), py::arg("progressSubject") = py::none())
      .def(
          "restoreImage",
          [](Harddisk& d, const Value& partition, const Value& imageFile, py::object subject) {
            auto progress = progress_reporter(subject);
            unlocked([&] {
              d.restoreImage(partition, imageFile, progress);
              return 0;
            });
          },
          py::arg("partition"), py::arg("imageFile"), py::arg("progressSubject") = py::none());

  m.def(
      "getHarddisks",
      [](const Value& data) { return unlocked([&] { return system::getHarddisks(data); }); },
      py::arg("data") = Value());
  m.def("getDiskSpaceUsage", &system::getDiskSpaceUsage, py::arg("path"), release());
  m.def("getBlockDeviceBusType", &system::getBlockDeviceBusType, py::arg("device"), release());
  m.def("getBlockDeviceContollerInfo", &system::getBlockDeviceContollerInfo, py::arg("device"),
        py::arg("lshwoutput") = Value(), release());

  // Hooks receive the disk as the script's own Harddisk object.
  register_hook_object(
      typeid(Harddisk),
      [](const system::HookValue& v) -> py::object { return py::cast(v.as<Harddisk>()); },
      [](py::handle h) -> std::optional<system::HookValue> {
        if (!py::isinstance<Harddisk>(h)) return std::nullopt;
        return system::HookValue::of<Harddisk>(h.cast<HarddiskPtr>());
      });
}

}  // namespace zorv::python
