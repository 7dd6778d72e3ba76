#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "foundation/errors.h"
#include "system/testing/stub_tools.h"
#include "windows/storage/partition_table.h"
#include "windows/storage/storage_device.h"
#include "windows/storage/storage_runner.h"

namespace zorv::windows::storage {
namespace {

StorageDevicePtr device(int64_t size, const char* path = "/dev/sdz") {
  auto d = StorageDevice::create(std::string(path), StorageDevice::Probe::kNo);
  d->size = size;
  return d;
}

TEST(PartitionSizeTest, ConvertsUnitsToScriptFormAndBytes) {
  struct Case {
    Value value;
    std::string input;
    int64_t bytes;
  };
  const Case cases[] = {
      {Value(), "-", 0},
      {Value("100MiB"), "100MiB", 104857600},
      {Value("100mib"), "100MiB", 104857600},
      {Value("2GIB"), "2GiB", 2147483648},
      {Value("3ki"), "3KiB", 3072},
      {Value("500MB"), "476MiB", 499122176},
      {Value("1G"), "953MiB", 999292928},
      {Value("1K"), "1MiB", 1048576},
      {Value(2048), "2048", 1048576},
      {Value("50%"), "476934MiB", 476934LL * 1048576},
      {Value("0%"), "1MiB", 1048576},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.repr());
    SizeValue s = parse_size(c.value, 512, 1000204886016);
    EXPECT_EQ(s.input, c.input);
    EXPECT_EQ(s.bytes, c.bytes);
  }
}

TEST(PartitionSizeTest, RefusesBadValues) {
  struct Case {
    Value value;
    int64_t device_size;
    std::string error;
  };
  const Case cases[] = {
      {Value("2048"), 1 << 30, "Invalid value '2048'"},
      {Value("MiB"), 1 << 30, "Invalid value 'MiB'"},
      {Value("10M5"), 1 << 30, "Invalid value '10M5'"},
      {Value("10X"), 1 << 30, "Invalid unit 'X'"},
      {Value("10xb"), 1 << 30, "Invalid unit 'xb'"},
      {Value("150%"), 1 << 30, "Invalid percentage value 150"},
      {Value("50%"), 0, "Percentage value is not supported because size of device is unknown"},
      {Value("99999YiB"), 1 << 30, "Invalid value '99999YiB'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.repr());
    try {
      (void)parse_size(c.value, 512, c.device_size);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(PartitionScriptTest, WritesOneSafeLinePerPartition) {
  auto disk = device(1LL << 34);
  auto mbr = std::make_shared<MBRPartitionTable>(disk);
  auto gpt = std::make_shared<GPTPartitionTable>(disk);
  const std::string uuid = "4b6f0a1e-9c7d-4e2f-8a3b-1c2d3e4f5a6b";
  struct Case {
    PartitionPtr partition;
    std::string line;
  };
  const Case cases[] = {
      {MBRPartition::create(mbr, 1, "linux", Value(), Value("1GiB"), true),
       "type=83,size=1GiB,bootable\n"},
      {MBRPartition::create(mbr, 2, "0x7", Value(2048), Value("100MiB")),
       "type=0x7,start=2048,size=100MiB\n"},
      {MBRPartition::create(mbr, 3, "EF"), "type=ef\n"},
      {GPTPartition::create(gpt, 1, "uefi", Value(), Value("100MiB"), std::string("EFI"), uuid),
       "type=c12a7328-f81f-11d2-ba4b-00a0c93ec93b,uuid=" + uuid + ",name=\"EFI\",size=100MiB\n"},
      {GPTPartition::create(gpt, 2, "{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", Value(), Value(),
                            std::string(""), uuid),
       "type=ebd0a0a2-b9e5-4433-87c0-68b6b72699c7,uuid=" + uuid + ",name=\"\"\n"},
      // A name can never end its field: quote, backslash, comma and controls escaped.
      {GPTPartition::create(
           gpt, 3, "", Value(), Value(),
           std::string("x\",type=0657fd6d-a4ab-43c4-84e5-0933c84b4f4f,name=\"y\\\n"), uuid),
       "type=00000000-0000-0000-0000-000000000000,uuid=" + uuid +
           ",name=\"x\\x22\\x2ctype=0657fd6d-a4ab-43c4-84e5-0933c84b4f4f\\x2cname="
           "\\x22y\\x5c\\x0a\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.partition->sfdisk_command(), c.line);
  }
  auto p = GPTPartition::create(gpt, 4, "linux", Value(2048), Value("1MiB"));
  EXPECT_EQ(p->repr(), "GPTPartition(number=4, start=1048576, size=1048576)");
  EXPECT_EQ(p->uuid.size(), 36u);
  EXPECT_EQ(p->uuid[14], '4');
}

TEST(PartitionScriptTest, RefusesBadNumbersAndTypes) {
  auto disk = device(1LL << 34);
  auto mbr = std::make_shared<MBRPartitionTable>(disk);
  auto gpt = std::make_shared<GPTPartitionTable>(disk);
  struct Case {
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {[&] { MBRPartition::create(mbr, 65, "linux"); }, "Invalid partition number: 65"},
      {[&] { MBRPartition::create(mbr, 0, "linux"); }, "Invalid partition number: 0"},
      {[&] { GPTPartition::create(gpt, 129, "linux"); }, "Invalid partition number: 129"},
      {[&] { MBRPartition::create(mbr, 1, "83,start=0"); }, "Invalid type '83,start=0'"},
      {[&] { MBRPartition::create(mbr, 1, "831"); }, "Invalid type '831'"},
      {[&] { MBRPartition::create(mbr, 1, "ntfs"); }, "Invalid type 'ntfs'"},
      {[&] { GPTPartition::create(gpt, 1, "linux,bootable"); }, "Invalid type 'linux,bootable'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      c.make();
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  EXPECT_NO_THROW(MBRPartition::create(mbr, 5, "linux"));  // logged as unsupported
}

TEST(PartitionTableIdTest, ReadsIdsByKind) {
  auto disk = device(0);
  MBRPartitionTable mbr(disk);
  mbr.set_id_value(Value(305419896));
  EXPECT_EQ(mbr.str_id(), "0x12345678");
  mbr.set_id_value(Value("0x12345678"));
  EXPECT_EQ(mbr.id, Value(305419896));
  mbr.set_id_value(Value("ABCDEF01"));
  EXPECT_EQ(mbr.id, Value(0xABCDEF01LL));
  for (int i = 0; i < 20; ++i) {
    mbr.set_id_value(Value(0));
    EXPECT_LE(mbr.id.as_int(), 4294967294LL);
  }
  EXPECT_THROW(mbr.set_id_value(Value("0x1ffffffff")), ValueError);
  EXPECT_THROW(mbr.set_id_value(Value("xyz")), ValueError);
  GPTPartitionTable gpt(disk);
  gpt.set_id_value(Value("{4B6F0A1E-9C7D-4E2F-8A3B-1C2D3E4F5A6B}"));
  EXPECT_EQ(gpt.str_id(), "4b6f0a1e-9c7d-4e2f-8a3b-1c2d3e4f5a6b");
  EXPECT_THROW(gpt.set_id_value(Value("not a guid")), ValueError);
  EXPECT_EQ(gpt.repr(), "GPTPartitionTable(partitions=0)");
}

TEST(StorageDevicePathTest, MapsPathsBelowTheMountPoint) {
  auto d = device(0);
  EXPECT_THROW((void)d->abs_path("x"), ValueError);
  d->set_windows_drive("C:");
  d->set_mount_point("/mnt/c");
  EXPECT_EQ(d->windows_drive, "c:\\");
  EXPECT_EQ(d->win_path("/mnt/c/Windows/System32"), "c:\\Windows\\System32");
  EXPECT_EQ(d->win_path("Windows/System32"), "c:\\Windows\\System32");
  EXPECT_EQ(d->win_path("/Windows"), "c:\\Windows");
  EXPECT_EQ(d->win_path("/mnt/cdrom/x"), "c:\\mnt\\cdrom\\x");
  EXPECT_EQ(d->win_path(""), "c:\\");
  EXPECT_EQ(d->abs_path("/Windows"), "/mnt/c/Windows");
  EXPECT_EQ(d->abs_path("Windows/x"), "/mnt/c/Windows/x");
  EXPECT_EQ(d->abs_path(""), "/mnt/c");
  EXPECT_EQ(d->repr(), "StorageDevice(path=/dev/sdz, size=0, model='None', serial='None')");
}

TEST(StorageToolsTest, RunsToolsWithTheirArguments) {
  system::StubTools stubs;
  stubs.add("mkfs.vfat");
  stubs.add("mkfs.ntfs");
  stubs.add("mkfs.ext4");
  auto d = device(0, "/dev/sdz1");
  d->create_filesystem("FAT32", std::string("BOOT"));
  d->create_filesystem("ntfs", std::string("Windows"));
  d->create_filesystem("ext4");
  EXPECT_EQ(stubs.log("mkfs.vfat"), "-F\n32\n-n\nBOOT\n/dev/sdz1\n");
  EXPECT_EQ(stubs.log("mkfs.ntfs"), "--fast\n--force\n-L\nWindows\n/dev/sdz1\n");
  EXPECT_EQ(stubs.log("mkfs.ext4"), "/dev/sdz1\n");

  stubs.add("failing", "echo out; echo err >&2; exit 3");
  try {
    (void)run_tool({"failing", "a b"});
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Command ['failing', 'a b'] failed: returncode=3 output=err\nout\n");
  }
  stubs.add("showenv", "echo \"$LC_ALL|${LD_LIBRARY_PATH-unset}\"; cat");
  ::setenv("LD_LIBRARY_PATH_ORIG", "/orig/lib", 1);
  EXPECT_EQ(run_tool({"showenv"}, std::string("input")).out, "C|/orig/lib\ninput");
  ::unsetenv("LD_LIBRARY_PATH_ORIG");
  ::setenv("LD_LIBRARY_PATH", "/some/lib", 1);
  EXPECT_EQ(run_tool({"showenv"}, std::string("")).out, "C|unset\n");
  ::unsetenv("LD_LIBRARY_PATH");
}

TEST(StorageToolsTest, RetriesBootRecordsAsTheToolAsks) {
  system::StubTools stubs;
  stubs.add("ms-sys",
            "case \"$2\" in -w) echo 'Unable to automaticly select boot record'; "
            "echo 'NTFS file system found' ;; --mbr7|--ntfs) echo 'written' ;; "
            "*) echo 'Usage: ms-sys' ;; esac");
  auto disk = device(0, "/dev/sdz");
  auto table = std::make_shared<MBRPartitionTable>(disk);
  auto p = MBRPartition::create(table, 1, "07", Value(), Value(), true, std::string("/dev/sdz1"));
  p->write_boot_record();
  table->write_boot_record();
  EXPECT_EQ(stubs.log("ms-sys"),
            "-f\n-w\n/dev/sdz1\n-f\n--ntfs\n/dev/sdz1\n-f\n-w\n/dev/sdz\n-f\n--mbr7\n/dev/sdz\n");
  try {
    p->write_boot_record(std::string("FAT32"));
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed to write boot record: Usage: ms-sys\n");
  }
}

}  // namespace
}  // namespace zorv::windows::storage

namespace zorv::windows::storage {
namespace {

TEST(StorageProbeTest, TakesDeviceFactsFromTopLevelBlockDevicesOnly) {
  system::StubTools stubs;
  stubs.add("lsblk", R"(cat <<'J'
{"blockdevices": [
  {"name": "/dev/sdz", "type": "disk", "size": 1000204886016, "model": "ACME SSD", "serial": "S1",
   "children": [{"name": "/dev/sdz1", "type": "part", "size": 1048576, "model": null}]},
  {"name": "/dev/sdy", "type": "disk", "size": 512, "model": null, "serial": null},
  {"name": "/dev/loop0", "type": "loop", "size": 4096}
]}
J)");
  stubs.add("sfdisk", "echo 'sfdisk: cannot open' >&2; exit 1");
  auto disk = StorageDevice::create(std::string("/dev/sdz"));
  EXPECT_EQ(disk->size, 1000204886016);
  EXPECT_EQ(disk->model, "ACME SSD");
  EXPECT_EQ(disk->serial, "S1");
  EXPECT_EQ(disk->partition_table, nullptr);
  EXPECT_EQ(stubs.log("sfdisk"), "-J\n/dev/sdz\n");
  auto part = StorageDevice::create(std::string("/dev/sdz1"));
  EXPECT_EQ(part->size, 0);
  EXPECT_EQ(part->model, std::nullopt);
  std::vector<std::string> disks;
  for (const auto& d : get_disks()) disks.push_back(d->dev());
  EXPECT_EQ(disks, (std::vector<std::string>{"/dev/sdz", "/dev/sdy"}));

  // A table of another kind is left out at construction and refused when read.
  stubs.add("sfdisk", R"(echo '{"partitiontable": {"label": "sun", "id": "0x1"}}')");
  auto sun = StorageDevice::create(std::string("/dev/sdy"));
  EXPECT_EQ(sun->partition_table, nullptr);
  try {
    (void)sun->read_partition_table();
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Partition type sun not supported");
  }
}

}  // namespace
}  // namespace zorv::windows::storage
