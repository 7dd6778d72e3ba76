// The disk class against stand-in tools that replay recorded output.
#include "system/disk/harddisk.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "system/disk/stub_tools_test_support.h"

namespace zorv::system {
namespace {

using testing::read_file;
using testing::StubTools;

class DiskStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = testing::data_dir();
    stubs.add_sfdisk();
    stubs.write("size.txt", "409600\n");
    stubs.write("listing.txt", read_file(d + "/dos-listing.txt"));
    stubs.write("sectors.txt", read_file(d + "/dos-listing-sectors.txt"));
    stubs.write("geometry.txt", read_file(d + "/geometry.txt"));
    stubs.add("blkid",
              R"(case "$*" in *sdzp1) echo vfat ;; *sdzp5) echo ext4 ;; *) exit 2 ;; esac)");
  }
  StubTools stubs;
};

TEST_F(DiskStubs, ReadsTheDosListing) {
  auto disk = Harddisk::create(Value("/dev/sdz"));
  EXPECT_EQ(disk->size, 409600 * 1024);
  EXPECT_EQ(disk->bytesPerCylinder, 512);
  EXPECT_EQ(disk->totalSectors, 819200);
  EXPECT_EQ(disk->cylinders, 50);
  EXPECT_EQ(disk->heads, 255);
  ASSERT_EQ(disk->partitions.size(), 4u);
  const Value& p1 = disk->getPartition(Value(1));
  EXPECT_EQ(p1.str(),
            "{'device': '/dev/sdzp1', 'number': 1, 'cylStart': 2048, 'cylEnd': 22527, "
            "'cylSize': 20480, 'start': 1048576, 'end': 11534336, 'size': 10485760, 'type': 'c', "
            "'fs': 'vfat', 'boot': True, 'secStart': 2048, 'secEnd': 22527, 'secSize': 20480}");
  EXPECT_EQ(disk->getPartition(Value(2)).get("fs")->as_string(), "unknown");
  EXPECT_EQ(disk->getPartition(Value(4)).get("type")->as_string(), "5");
  EXPECT_EQ(disk->getPartition(Value(5)).get("fs")->as_string(), "ext4");
  // The geometry query runs once per read although several lines begin "Disk".
  EXPECT_EQ(stubs.argv("sfdisk"),
            "--no-reread -s /dev/sdz\n--no-reread -l /dev/sdz\n-g /dev/sdz\n"
            "--no-reread -uS -l /dev/sdz\n");
  try {
    disk->getPartition(Value(3));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Partition 3 does not exist");
  }
}

TEST_F(DiskStubs, WritesNamedFieldsKeepingNumbersLogicalPartitionsAndIdentifier) {
  auto disk = Harddisk::create(Value("/dev/sdz"));
  disk->deletePartition(Value(2));
  EXPECT_EQ(stubs.stdin_of("sfdisk"),
            "label: dos\nlabel-id: 0x1234abcd\n"
            "/dev/sdz1 : start=2048, size=20480, type=c, bootable\n"
            "/dev/sdz4 : start=81920, size=204800, type=5\n"
            "/dev/sdz5 : start=83968, size=20480, type=83\n");
  EXPECT_NE(stubs.argv("sfdisk").find("--no-reread -f /dev/sdz\n"), std::string::npos);
  EXPECT_EQ(stubs.argv("partprobe"), "/dev/sdz\n");
}

TEST_F(DiskStubs, FailuresRaise) {
  auto disk = Harddisk::create(Value("/dev/sdz"));
  stubs.write("write_rc", "1\n");
  EXPECT_THROW(disk->writePartitionTable(), RuntimeError);
  stubs.write("size.txt", "sfdisk: cannot open /dev/sdz: No such file or directory\n");
  try {
    Harddisk::create(Value("/dev/sdz"));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Unable to get size of disk '/dev/sdz'");
  }
}

// A corrupt or crafted table holds numbers that overflow when turned into
// bytes: the table is refused, never read with wrapped numbers.
TEST_F(DiskStubs, NumbersBeyondRangeRefuseTheTable) {
  struct Case {
    std::string file, text, error;
  };
  const std::string listing = read_file(testing::data_dir() + "/dos-listing.txt");
  const std::string sectors = read_file(testing::data_dir() + "/dos-listing-sectors.txt");
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  const Case cases[] = {
      {"size.txt", "99999999999999999\n", "Unable to read partition table of disk '/dev/sdz'"},
      {"size.txt", "99999999999999999999\n", "Unable to read partition table of disk '/dev/sdz'"},
      {"listing.txt", replace(listing, "81920 286719", "81920 18014398509481983"),
       "Unable to read partition table of disk '/dev/sdz'"},
      {"listing.txt", replace(listing, "81920 286719", "81920 99999999999999999999"),
       "Unable to read partition table of disk '/dev/sdz'"},
      {"listing.txt", replace(listing, "512 bytes\n", "99999999999999999999 bytes\n"),
       "Unable to get bytes/cylinder for disk '/dev/sdz'"},
      {"sectors.txt", replace(sectors, "2048  22527", "2048  99999999999999999999"),
       "Unable to read partition table (sectors) of disk '/dev/sdz'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    stubs.write("size.txt", "409600\n");
    stubs.write("listing.txt", listing);
    stubs.write("sectors.txt", sectors);
    stubs.write(c.file, c.text);
    try {
      Harddisk::create(Value("/dev/sdz"));
      FAIL();
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST_F(DiskStubs, GptDiskIsReadButNotWritten) {
  stubs.write("listing.txt", read_file(testing::data_dir() + "/gpt-listing.txt"));
  stubs.write("sectors.txt", read_file(testing::data_dir() + "/gpt-listing.txt"));
  auto disk = Harddisk::create(Value("/dev/nvme0n1"));
  ASSERT_EQ(disk->partitions.size(), 1u);
  EXPECT_EQ(disk->partitions[0].get("device")->as_string(), "/dev/nvme0n1p1");
  EXPECT_EQ(disk->partitions[0].get("type")->as_string(), "linux");
  EXPECT_THROW(disk->writePartitionTable(), RuntimeError);
}

TEST_F(DiskStubs, CreatePartitionUnits) {
  stubs.write("listing.txt", "");
  stubs.write("sectors.txt", "");
  struct Case {
    bool align;
    int64_t total;
    std::vector<std::pair<int64_t, int64_t>> existing;  // number -> (start, end) as records
    const char* start;
    const char* end;
    const char* fs;
    const char* line;  // expected script line, or the error
  };
  const Case cases[] = {
      {true, 10000000, {}, "1m", "1024m", "ntfs", "/dev/sdz1 : start=2048, size=2097152, type=7"},
      {true,
       10000000,
       {{1, 2048}},
       "1024m",
       "100%",
       "ext4",
       "/dev/sdz2 : start=2099200, size=7900800, type=83"},
      {false, 10000000, {}, "0", "2047", "FAT32", "/dev/sdz1 : start=2048, size=0, type=c"},
      {false, 1000001, {}, "4096s", "50%", "0c", "/dev/sdz1 : start=4096, size=495905, type=0c"},
      {true,
       10000000,
       {},
       "100c",
       "10m",
       "linux-swap",
       "/dev/sdz1 : start=2048, size=20480, type=82"},
      {true, 10000000, {}, "1m", "2m", "btrfs", "Filesystem 'btrfs' not supported!"},
      {true, 10000000, {}, "m", "2m", "ext4", "Invalid value 'm'"},
      {true, 10000000, {{1, 4096}}, "1m", "1m", "ext4", "Cannot create partition 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.end + " " + c.fs);
    ::unlink(stubs.file("sfdisk.stdin").c_str());
    auto disk = Harddisk::bare(Value("/dev/sdz"));
    disk->bytesPerCylinder = 512;
    disk->totalSectors = disk->totalCylinders = c.total;
    disk->blockAlignment = c.align;
    for (auto [n, s] : c.existing) {
      Value rec = Value::map({{"number", Value(n)}});
      rec[c.align ? "secStart" : "cylStart"] = Value(s);
      rec[c.align ? "secEnd" : "cylEnd"] = Value(s == 2048 ? 2099199 : 8191);
      rec[c.align ? "secSize" : "cylSize"] = Value(s == 2048 ? 2097152 : 4096);
      rec["type"] = Value("7");
      disk->partitions.push_back(rec);
    }
    try {
      disk->createPartition(Value(c.start), Value(c.end), Value(c.fs));
      const std::string script = stubs.stdin_of("sfdisk");
      EXPECT_NE(script.find(std::string(c.line) + "\n"), std::string::npos) << script;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.line);
    }
  }
}

TEST(DiskEnumeration, DataLinesAndBusAndController) {
  StubTools stubs;
  stubs.add_sfdisk();
  stubs.write("size.txt", "100\n");
  stubs.write("listing.txt", "");
  stubs.write("sectors.txt", "");
  auto disks =
      getHarddisks(Value::list({Value("/dev/sda: 488386584"), Value("total: 488386584 blocks")}));
  ASSERT_EQ(disks.size(), 1u);
  EXPECT_EQ(disks[0]->device, "/dev/sda");
  try {
    getHarddisks(Value::list({}));
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "No harddisks found!");
  }
  stubs.add("hwinfo", "cat '" + testing::data_dir() + "/hwinfo-raid.txt'");
  EXPECT_EQ(getBlockDeviceBusType(Value("/dev/sda")), Value("RAID"));
  EXPECT_EQ(getBlockDeviceBusType(Value("/dev/sg1")), Value("SATA"));
  EXPECT_EQ(getBlockDeviceBusType(Value("/dev/sdq")), Value());
  std::vector<Value> lines;
  std::istringstream in(read_file(testing::data_dir() + "/lshw-short-raid.txt"));
  for (std::string l; std::getline(in, l);) lines.emplace_back(l);
  EXPECT_EQ(getBlockDeviceContollerInfo(Value("/dev/sda"), Value(lines)).str(),
            "{'hwPath': '/0/100/1f.2', 'device': '/dev/sda', 'description': 'SATA Controller "
            "[RAID mode]', 'vendorId': '8086', 'deviceId': '2822'}");
  EXPECT_EQ(getBlockDeviceContollerInfo(Value("/dev/sdb"), Value(lines)).str(),
            "{'hwPath': '/0/100/1f.5', 'device': 'scsi1', 'description': '82801 SATA "
            "Controller AHCI', 'vendorId': '8086', 'deviceId': '0282'}");
  // Not below any controller with a device column: the first AHCI or RAID line.
  EXPECT_EQ(getBlockDeviceContollerInfo(Value("/dev/sdq"), Value(lines)).get("hwPath")->str(),
            "/0/100/1f.2");
}

}  // namespace
}  // namespace zorv::system
