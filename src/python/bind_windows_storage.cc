// The storage device and partition-table model in the scripting package:
// zorv.storage and flat in zorv. Every call that runs a tool releases the GIL.
#include <pybind11/stl.h>

#include "python/bind_windows_support.h"
#include "python/module.h"
#include "python/value_cast.h"
#include "windows/storage/partition_table.h"
#include "windows/storage/storage_device.h"

namespace zorv::python {

namespace {

namespace st = windows::storage;
using release = py::call_guard<py::gil_scoped_release>;

std::optional<std::string> optional_path(py::handle obj) {
  if (obj.is_none()) return std::nullopt;
  return path_text(obj);
}

}  // namespace

void init_area_windows_storage(py::module_& m) {
  py::module_ sm = windows_submodule(m, "storage", "Storage device and partition-table model");

  py::dict aliases;
  for (const auto& a : st::partition_type_aliases()) {
    py::dict kinds;
    kinds["mbr"] = a.mbr;
    kinds["gpt"] = a.gpt;
    aliases[a.alias] = kinds;
  }
  sm.attr("PARTITION_TYPE_ALIASES") = aliases;

  py::class_<st::StorageDevice, std::shared_ptr<st::StorageDevice>> device(
      sm, "StorageDevice", "A disk, partition or disk image file.");
  device
      .def(py::init([](py::object path) {
             auto p = optional_path(path);
             py::gil_scoped_release nogil;
             return st::StorageDevice::create(p);
           }),
           py::arg("path"))
      .def_property(
          "path", [](const st::StorageDevice& d) { return d.path; },
          [](st::StorageDevice& d, py::object p) { d.path = optional_path(p); })
      .def_property_readonly("dev", &st::StorageDevice::dev)
      .def_readwrite("size", &st::StorageDevice::size)
      .def_readwrite("model", &st::StorageDevice::model)
      .def_readwrite("serial", &st::StorageDevice::serial)
      .def_readwrite("partition_table", &st::StorageDevice::partition_table)
      .def_readwrite("windows_drive", &st::StorageDevice::windows_drive)
      .def_readwrite("mount_point", &st::StorageDevice::mount_point)
      .def("__repr__", &st::StorageDevice::repr)
      .def("__str__", &st::StorageDevice::repr)
      .def("set_windows_drive", &st::StorageDevice::set_windows_drive, py::arg("letter"))
      .def(
          "set_mount_point",
          [](st::StorageDevice& d, py::object p) { d.set_mount_point(path_text(p)); },
          py::arg("path"))
      .def(
          "mount",
          [](st::StorageDevice& d, py::object mount_point) {
            auto mp = optional_path(mount_point);
            py::gil_scoped_release nogil;
            d.mount(mp);
          },
          py::arg("mount_point") = py::none())
      .def("umount", &st::StorageDevice::umount, release())
      .def(
          "abs_path",
          [](const st::StorageDevice& d, py::object p) { return d.abs_path(path_text(p)); },
          py::arg("path"))
      .def(
          "win_path",
          [](const st::StorageDevice& d, py::object p) { return d.win_path(path_text(p)); },
          py::arg("path"))
      .def("wipe_metadata", &st::StorageDevice::wipe_metadata, release())
      .def("create_partition_table", &st::StorageDevice::create_partition_table,
           py::arg("type") = "GPT", py::arg("id") = py::none(), release())
      .def("read_partition_table", &st::StorageDevice::read_partition_table, release())
      .def("create_filesystem", &st::StorageDevice::create_filesystem, py::arg("type"),
           py::arg("label") = py::none(), release());

  py::class_<st::Partition, st::StorageDevice, std::shared_ptr<st::Partition>> partition(
      sm, "Partition", "One entry of a partition table; also a device of its own.");
  partition
      .def_property(
          "partition_table", [](const st::Partition& p) { return p.table.lock(); },
          [](st::Partition& p, const std::shared_ptr<st::PartitionTable>& t) { p.table = t; })
      .def_readwrite("number", &st::Partition::number)
      .def_readwrite("type", &st::Partition::type)
      .def_readwrite("input_start", &st::Partition::input_start)
      .def_readwrite("input_size", &st::Partition::input_size)
      .def_readwrite("start", &st::Partition::start)
      .def("sfdisk_command", &st::Partition::sfdisk_command);

  py::class_<st::MBRPartition, st::Partition, std::shared_ptr<st::MBRPartition>>(sm, "MBRPartition")
      .def(py::init([](const std::shared_ptr<st::PartitionTable>& table, int number,
                       const std::string& type, const Value& start, const Value& size,
                       bool bootable, py::object path) {
             return st::MBRPartition::create(table, number, type, start, size, bootable,
                                             optional_path(path));
           }),
           py::arg("partition_table"), py::arg("number"), py::arg("type"),
           py::arg("start") = py::none(), py::arg("size") = py::none(), py::arg("bootable") = false,
           py::arg("path") = py::none())
      .def_readwrite("bootable", &st::MBRPartition::bootable)
      .def("write_boot_record", &st::MBRPartition::write_boot_record, py::arg("type") = py::none(),
           release());

  py::class_<st::GPTPartition, st::Partition, std::shared_ptr<st::GPTPartition>>(sm, "GPTPartition")
      .def(py::init([](const std::shared_ptr<st::PartitionTable>& table, int number,
                       const std::string& type, const Value& start, const Value& size,
                       std::optional<std::string> name, std::optional<std::string> uuid,
                       std::optional<std::string> attrs, py::object path) {
             return st::GPTPartition::create(table, number, type, start, size, std::move(name),
                                             uuid.value_or(""), attrs.value_or(""),
                                             optional_path(path));
           }),
           py::arg("partition_table"), py::arg("number"), py::arg("type"),
           py::arg("start") = py::none(), py::arg("size") = py::none(),
           py::arg("name") = py::none(), py::arg("uuid") = py::none(),
           py::arg("attrs") = py::none(), py::arg("path") = py::none())
      .def_readwrite("name", &st::GPTPartition::name)
      .def_readwrite("uuid", &st::GPTPartition::uuid)
      .def("set_uuid", &st::GPTPartition::set_uuid, py::arg("uuid"), release())
      .def("set_type", &st::GPTPartition::set_type, py::arg("type"), release())
      .def("set_name", &st::GPTPartition::set_name, py::arg("name"), release());

  py::class_<st::PartitionTable, std::shared_ptr<st::PartitionTable>> table(
      sm, "PartitionTable", "A partition table read from or written to a device with sfdisk.");
  table.attr("label") = "";
  table.attr("partition_type") = partition;
  table.def_static("from_device", &st::PartitionTable::from_device, py::arg("device"), release())
      .def_property_readonly("device", [](const st::PartitionTable& t) { return t.device.lock(); })
      .def_property(
          "id", [](const st::PartitionTable& t) { return t.id; },
          [](st::PartitionTable& t, const Value& id) { t.id = id; })
      .def_property_readonly("str_id", &st::PartitionTable::str_id)
      .def_readwrite("sector_size", &st::PartitionTable::sector_size)
      .def_property_readonly("partitions", &st::PartitionTable::get_partitions)
      .def("get_partitions", &st::PartitionTable::get_partitions)
      .def("get_partition", &st::PartitionTable::get_partition, py::arg("number"))
      .def("delete_partition", &st::PartitionTable::delete_partition, py::arg("number"), release())
      .def("create", &st::PartitionTable::create, release())
      .def("read", &st::PartitionTable::read, release())
      .def("set_id", &st::PartitionTable::set_id, py::arg("id") = py::none(), release(),
           "Changes the table identifier with sfdisk --disk-id; the partitions stay.")
      .def("__repr__", &st::PartitionTable::repr)
      .def("__str__", &st::PartitionTable::repr);

  py::object mbr_partition = sm.attr("MBRPartition");
  py::object gpt_partition = sm.attr("GPTPartition");
  py::class_<st::MBRPartitionTable, st::PartitionTable, std::shared_ptr<st::MBRPartitionTable>> mbr(
      sm, "MBRPartitionTable");
  mbr.attr("label") = "dos";
  mbr.attr("partition_type") = mbr_partition;
  mbr.def(py::init([](const st::StorageDevicePtr& d) {
            return std::make_shared<st::MBRPartitionTable>(d);
          }),
          py::arg("device"))
      .def("create_partition", &st::MBRPartitionTable::create_partition, py::kw_only(),
           py::arg("type"), py::arg("number") = py::none(), py::arg("start") = py::none(),
           py::arg("size") = py::none(), py::arg("bootable") = false, release())
      .def("write_boot_record", &st::MBRPartitionTable::write_boot_record,
           py::arg("type") = py::none(), release());

  py::class_<st::GPTPartitionTable, st::PartitionTable, std::shared_ptr<st::GPTPartitionTable>> gpt(
      sm, "GPTPartitionTable");
  gpt.attr("label") = "gpt";
  gpt.attr("partition_type") = gpt_partition;
  gpt.def(py::init([](const st::StorageDevicePtr& d) {
            return std::make_shared<st::GPTPartitionTable>(d);
          }),
          py::arg("device"))
      .def(
          "create_partition",
          [](st::GPTPartitionTable& t, const std::string& type, std::optional<int> number,
             const Value& start, const Value& size, std::optional<std::string> name,
             std::optional<std::string> uuid) {
            py::gil_scoped_release nogil;
            return t.create_partition(type, number, start, size, std::move(name),
                                      uuid.value_or(""));
          },
          py::kw_only(), py::arg("type"), py::arg("number") = py::none(),
          py::arg("start") = py::none(), py::arg("size") = py::none(), py::arg("name") = py::none(),
          py::arg("uuid") = py::none());

  sm.def("get_disks", &st::get_disks, release());

  export_flat(
      m, sm,
      {"PARTITION_TYPE_ALIASES", "StorageDevice", "Partition", "MBRPartition", "GPTPartition",
       "PartitionTable", "MBRPartitionTable", "GPTPartitionTable", "get_disks"});
}

}  // namespace zorv::python
