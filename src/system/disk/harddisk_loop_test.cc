// The disk class against Debian's real tools on a loop device: tables with
// primary and logical partitions, file systems, image save, wipe, restore.
// Runs only in the "root" test entry (ZORV_ROOT_TESTS=1) as root with loop
// devices; skips otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "system/disk/harddisk.h"
#include "system/process/execute.h"

namespace zorv::system {
namespace {

std::string sh(const std::string& cmd) {
  auto lines = execute_shell(cmd);
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class LoopDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ZORV_ROOT_TESTS")) GTEST_SKIP() << "root tests run in their own entry";
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct stat st;
    if (::stat("/dev/loop-control", &st) != 0) GTEST_SKIP() << "no loop devices";
    dir_ = std::filesystem::temp_directory_path() / ("zorv-loop-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    image_ = (dir_ / "disk.img").string();
    { std::ofstream(image_).close(); }
    std::filesystem::resize_file(image_, 400ll << 20);
    try {
      dev_ = trimmed(sh("losetup -fP --show " + image_));
    } catch (const std::exception& e) {
      GTEST_SKIP() << "losetup failed: " << e.what();
    }
    if (dev_.empty()) GTEST_SKIP() << "no loop device";
  }
  void TearDown() override {
    if (!dev_.empty()) execute_shell("losetup -d " + dev_ + " || true");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string dump() {
    std::string out;
    for (auto& l : execute_argv({"sfdisk", "-d", dev_})) out += l + "\n";
    return out;
  }
  // Read past the page cache: blocks a mounted file system wrote do not
  // pass through the device's own cache, which may still hold older pages.
  std::string sha(const std::string& dev) {
    return trimmed(
        sh("dd if=" + dev + " iflag=direct bs=1M status=none | sha256sum | cut -d' ' -f1"));
  }
  std::filesystem::path dir_;
  std::string image_;
  std::string dev_;
};

TEST_F(LoopDisk, TableRoundTripKeepsNumbersLogicalPartitionsAndIdentifier) {
  // Primary 1 and 3, an extended container 4 holding logical 5 and 6.
  ExecuteOptions table;
  table.stdin_data =
      "label: dos\nlabel-id: 0x1234abcd\n" + dev_ + "p1 : start=2048, size=20480, type=83\n" +
      dev_ + "p3 : start=40960, size=20480, type=c, bootable\n" + dev_ +
      "p4 : start=81920, size=204800, type=5\n" + dev_ + "p5 : start=83968, size=20480, type=83\n" +
      dev_ + "p6 : start=106496, size=20480, type=82\n";
  execute_argv({"sfdisk", "--no-reread", "-f", dev_}, table);
  execute_argv({"partprobe", dev_});
  const std::string before = dump();
  auto disk = Harddisk::create(Value(dev_));
  ASSERT_EQ(disk->partitions.size(), 5u);
  EXPECT_EQ(disk->getPartition(Value(3)).get("boot")->truthy(), true);
  EXPECT_EQ(disk->getPartition(Value(5)).get("secStart")->as_int(), 83968);
  disk->writePartitionTable();
  EXPECT_EQ(dump(), before);
  disk->setBlockAlignment(Value(true));
  disk->deletePartition(Value(1));
  const std::string after = dump();
  EXPECT_EQ(after.find(dev_ + "p1 "), std::string::npos);
  EXPECT_NE(after.find("label-id: 0x1234abcd"), std::string::npos);
  EXPECT_NE(after.find(dev_ + "p6 : start=      106496"), std::string::npos) << after;
  EXPECT_EQ(disk->partitions.size(), 4u);
}

TEST_F(LoopDisk, CreateFilesystemsSaveWipeRestore) {
  auto disk = Harddisk::create(Value(dev_));
  EXPECT_EQ(disk->size, 400ll << 20);
  EXPECT_TRUE(disk->partitions.empty());
  disk->setBlockAlignment(Value(true));
  disk->createPartition(Value("1m"), Value("64m"), Value("fat32"));
  disk->createPartition(Value("64m"), Value("192m"), Value("ext4"));
  disk->createPartition(Value("192m"), Value("224m"), Value("linux-swap"));
  disk->createPartition(Value("224m"), Value("100%"), Value("ntfs"));
  ASSERT_EQ(disk->partitions.size(), 4u);
  EXPECT_EQ(disk->getPartition(Value(1)).get("secStart")->as_int(), 2048);
  EXPECT_EQ(disk->getPartition(Value(1)).get("type")->as_string(), "c");
  EXPECT_EQ(disk->getPartition(Value(2)).get("secStart")->as_int(),
            133120);  // after the end of 1 (133119)
  const struct {
    int number;
    const char* fs;
    const char* blkid;
  } cases[] = {
      {1, "fat32", "vfat"}, {2, "ext4", "ext4"}, {3, "linux-swap", "swap"}, {4, "ntfs", "ntfs"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    disk->createFilesystem(Value(c.number), Value(c.fs));
    EXPECT_EQ(disk->getPartition(Value(c.number)).get("fs")->as_string(), c.blkid);
  }
  // Put data on the ext4 file system, image it, wipe, zero, restore.
  const std::string p2 = disk->getPartition(Value(2)).get("device")->as_string();
  sh("mkdir -p " + (dir_ / "mnt").string());
  disk->mountPartition(Value(2), Value((dir_ / "mnt").string()));
  sh("head -c 3000000 /dev/urandom > " + (dir_ / "mnt" / "data").string());
  disk->umountPartition(Value(2));
  const std::string original = sha(p2);
  const std::string file = (dir_ / "p2.img").string();
  SaveImageResult stats = disk->saveImage(Value(2), Value(file));
  EXPECT_NE(stats.TotalTime, "n/a");
  EXPECT_EQ(stats.AveUnit.substr(1), "B/min");
  const std::string gz = (dir_ / "p2.img.gz").string();
  disk->saveImage(Value(2), Value("|gzip -1 > " + gz));
  disk->shred(Value(2), Value(1));
  EXPECT_NE(sha(p2), original);
  sh("dd if=/dev/zero of=" + p2 + " bs=1M status=none conv=fsync || true");
  disk->restoreImage(Value(2), Value(file));
  EXPECT_EQ(sha(p2), original);
  sh("dd if=/dev/zero of=" + p2 + " bs=1M status=none conv=fsync || true");
  disk->restoreImage(Value(2), Value("gunzip -c " + gz + " |"));
  EXPECT_EQ(sha(p2), original);
  // A failing pipe command fails the save even though partclone succeeded.
  EXPECT_THROW(disk->saveImage(Value(2), Value("|cat > /nonexistent/dir/x")), RuntimeError);
  // NTFS through ntfsclone: the start sector is fixed after the restore.
  const std::string p4 = disk->getPartition(Value(4)).get("device")->as_string();
  const std::string nc = (dir_ / "p4.ntfsclone").string();
  execute_argv({"ntfsclone", "--save-image", "--force", "-O", nc, p4});
  sh("dd if=/dev/zero of=" + p4 + " bs=1M count=4 status=none conv=fsync");
  disk->restoreImage(Value(4), Value(nc));
  const int64_t start = disk->getPartition(Value(4)).get("secStart")->as_int();
  Value boot = disk->readPartitionBootRecord(Value(4));
  const std::string& b = boot.as_bytes();
  ASSERT_EQ(b.size(), 512u);
  int64_t hidden = 0;
  for (int i = 3; i >= 0; --i) hidden = hidden * 256 + static_cast<unsigned char>(b[28 + i]);
  EXPECT_EQ(hidden, start);
  EXPECT_NE(b.find("NTFS"), std::string::npos);
}

TEST_F(LoopDisk, BootRecordBytes) {
  auto disk = Harddisk::create(Value(dev_));
  disk->setPartitionId(Value(1), Value("ntfs"));
  disk->setPartitionId(Value(2), Value("0C"));
  disk->setPartitionBootable(Value(3), Value(true));
  std::ofstream(image_, std::ios::in | std::ios::out).seekp(440) << std::string("\x01\x02\0\0", 4);
  sh("sync");
  Value mbr = disk->readMasterBootRecord();
  const std::string& m = mbr.as_bytes();
  ASSERT_EQ(m.size(), 512u);
  EXPECT_EQ(static_cast<unsigned char>(m[450]), 0x07);
  EXPECT_EQ(static_cast<unsigned char>(m[466]), 0x0c);
  EXPECT_EQ(static_cast<unsigned char>(m[478]), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(m[482]), 0x00);
}

}  // namespace
}  // namespace zorv::system

namespace zorv::system {
namespace {

// hwinfo runs for real: this machine's system disk and its recorded block.
TEST(LoopDiskRealHwinfo, BusTypeOfThisMachine) {
  if (!std::getenv("ZORV_ROOT_TESTS")) GTEST_SKIP() << "runs in the root entry";
  if (!find_program("hwinfo", "/usr/bin:/usr/sbin:/bin:/sbin")) GTEST_SKIP() << "no hwinfo";
  struct stat st;
  if (::stat("/dev/vda", &st) != 0) GTEST_SKIP() << "no /dev/vda";
  EXPECT_EQ(getBlockDeviceBusType(Value("/dev/vda")), Value("Storage"));
  EXPECT_EQ(getBlockDeviceBusType(Value("/dev/nonexistent")), Value());
}

}  // namespace
}  // namespace zorv::system
