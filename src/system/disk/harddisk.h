// The disk object of the Linux system layer: one object per disk, holding
// its geometry and its MBR partition table as a list of partition records,
// read and written through `sfdisk`. Creating partitions, boot records, file
// systems, wiping and partition images are methods of the same class
// (harddisk_create.cc, boot_records.cc, imaging.cc).
//
// A Harddisk is used by one thread at a time and has no locks. Make it with
// Harddisk::create so that hooks receive the object itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "system/file_tree.h"
#include "system/hooks.h"
#include "system/process/process.h"

namespace zorv::system {

// Where a partition image goes to or comes from: a file, or a shell command
// whose running is the purpose of the call (the script's "|cmd" / "cmd|").
struct ImageTarget {
  std::string path;     // a file (or "-")
  std::string command;  // a shell command line, when not empty
  bool is_pipe() const { return !command.empty(); }
  static ImageTarget file(std::string p) { return {std::move(p), {}}; }
  static ImageTarget pipe(std::string c) { return {"-", std::move(c)}; }
};

// The statistics of a partition image save.
struct SaveImageResult {
  std::string TotalTime = "n/a";
  std::string AveRate = "n/a";
  std::string AveUnit = "n/a";
  Value to_value() const;
};

class Harddisk : public std::enable_shared_from_this<Harddisk> {
 public:
  // Builds the disk: BIOS geometry, table read, rotation flag.
  static std::shared_ptr<Harddisk> create(const Value& device);
  // Fields at their initial values, nothing read (tests, the enumeration of
  // recorded output).
  static std::shared_ptr<Harddisk> bare(const Value& device);

  // Public fields (the scripting interface shows them under these names).
  std::string device;
  std::string model;
  Value signature;
  Value biosDevice;
  int64_t totalCylinders = 0;
  int64_t totalSectors = 0;
  int64_t cylinders = 0;
  int64_t heads = 0;
  int64_t sectors = 0;
  int64_t bytesPerSector = 512;
  int64_t bytesPerCylinder = 0;
  Value label;
  int64_t size = -1;
  std::vector<Value> partitions;  // partition records (maps)
  Value ldPreload;
  bool dosCompatibility = true;
  bool blockAlignment = false;
  bool rotational = true;

  // Disks and tables.
  void setDosCompatibility(const Value& comp = Value(true));
  void setBlockAlignment(const Value& align = Value(false));
  Value getBusType();
  Value getControllerInfo();
  void useBIOSGeometry();
  void readRotational();
  void setDiskLabelType(const Value& label);
  void readPartitionTable();
  void writePartitionTable();
  void deletePartitionTable();
  std::vector<Value>& getPartitions() { return partitions; }
  // The record with that number; ValueError "Partition {number} does not exist".
  Value& getPartition(const Value& number);
  void deletePartition(const Value& partition);
  void mountPartition(const Value& partition, const Value& mountpoint,
                      const Value& options = Value());
  void umountPartition(const Value& partition);
  // Forces the kernel to re-read the table (partprobe, one retry).
  void forceReread();

  // Creating partitions.
  void createPartition(const Value& start, const Value& end, const Value& fs,
                       const Value& type = Value("primary"), const Value& boot = Value(false),
                       const Value& lba = Value(false), const Value& number = Value());

  // Boot records and file systems.
  void getSignature();
  void setPartitionId(const Value& partition, const Value& id);
  void setPartitionBootable(const Value& partition, const Value& bootable);
  Value readMasterBootRecord();
  void writeMasterBootRecord(const Value& system = Value("auto"));
  Value readPartitionBootRecord(const Value& partition = Value(1));
  void writePartitionBootRecord(const Value& partition = Value(1),
                                const Value& fsType = Value("auto"));
  void setNTFSPartitionStartSector(const Value& partition, const Value& sector = Value(0));
  void createFilesystem(const Value& partition, const Value& fs = Value());
  void resizeFilesystem(const Value& partition, const Value& size = Value(0),
                        const Value& fs = Value());

  // Wiping and partition images.
  void shred(const Value& partition = Value(0), const Value& iterations = Value(25),
             ProgressPtr progress = nullptr);
  void zeroFill(const Value& partition = Value(0), ProgressPtr progress = nullptr);
  void randomFill(const Value& partition = Value(0), ProgressPtr progress = nullptr);
  void fill(const Value& partition = Value(0), const Value& infile = Value(""),
            ProgressPtr progress = nullptr);
  // The scripting forms: a text beginning "|" (save) or ending "|"
  // (restore) names a shell command.
  SaveImageResult saveImage(const Value& partition, const Value& imageFile,
                            ProgressPtr progress = nullptr);
  void restoreImage(const Value& partition, const Value& imageFile, ProgressPtr progress = nullptr);
  // The explicit forms (C++ callers: outside text never becomes a command).
  SaveImageResult saveImageTo(int64_t partition, const ImageTarget& target,
                              ProgressPtr progress = nullptr);
  void restoreImageFrom(int64_t partition, const ImageTarget& source,
                        ProgressPtr progress = nullptr);

  // Parsers of the tool output (also used by tests with recorded output).
  void parsePlainListing(const std::vector<std::string>& lines);
  void parseSectorListing(const std::vector<std::string>& lines);
  // The named-field sfdisk script that writePartitionTable feeds.
  std::string partitionTableScript() const;

 private:
  explicit Harddisk(std::string dev) : device(std::move(dev)) {}
  HookValue self();
  // Environment of a disk tool: LD_PRELOAD when set, LC_ALL=C when asked.
  Environment toolEnv(bool c_locale, bool preload = true) const;
  std::vector<std::string> runTool(const std::vector<std::string>& argv, bool c_locale,
                                   bool accept1, bool preload = true,
                                   const std::string& stdin_data = {});
  void readTableWork();
  void writeTableWork();
  std::string partitionDevice(int64_t number);
  bool geometryRead_ = false;   // the geometry query runs once per read
  std::string diskIdentifier_;  // "0x..." of the listing, kept on writes
  std::string labelType_;       // "dos", "gpt", ... of the listing
};
using HarddiskPtr = std::shared_ptr<Harddisk>;

// Every disk: `data` (recorded `sfdisk -s` output lines) or the real tool.
std::vector<HarddiskPtr> getHarddisks(const Value& data = Value());
// Map capacity/available/used/usage of the file system that holds `path`.
Value getDiskSpaceUsage(const Value& path);
// "SATA", "RAID", ... from `hwinfo --disk --cdrom`, or null.
Value getBlockDeviceBusType(const Value& device);
// The storage controller of a block device from `lshw -short -numeric` (or
// the given lines), or null.
Value getBlockDeviceContollerInfo(const Value& device, const Value& lshwoutput = Value());

// Test seams: the waits of the disk operations and the roots of /sys/block
// and /dev/cciss.
struct DiskEnvironment {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::string sys_block = "/sys/block";
  std::string cciss = "/dev/cciss";
  bool is_64bit = sizeof(void*) == 8;
};
DiskEnvironment& disk_environment();
void disk_sleep(std::chrono::milliseconds ms);

}  // namespace zorv::system
