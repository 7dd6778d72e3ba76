#include "windows/legacy/windows_driver.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::windows {
namespace {

namespace fs = std::filesystem;
using test_support::TempTree;

std::string inf_for(const std::string& hardware_id) {
  return "[Version]\nClass=Net\n[Manufacturer]\nM = M\n[M]\nD = Inst, " + hardware_id + "\n";
}

const char* kTxtSetup =
    "[Disks]\n"
    "d1 = \"Disk\", \\tag, \\\n"
    "[scsi]\n"
    "drv = \"Storage Controller\"\n"
    "[Files.scsi.drv]\n"
    "driver = d1, drv.sys\n"
    "[HardwareIds.scsi.drv]\n"
    "id = \"PCI\\VEN_8086&DEV_2822\", \"drv\"\n";

// Numbering, the duplicate check and the integrated records, the way the
// hardware integration calls it.
TEST(WindowsDriverTest, NumbersSourcesAndSkipsIntegratedDevices) {
  TempTree t;
  t.write("dest/07/old.inf", inf_for("PCI\\VEN_3333&DEV_0002"));
  fs::create_directories(t.path("dest/drivers"));
  t.write("a/net.inf", inf_for("PCI\\VEN_3333&DEV_0001"));
  t.write("b/x.inf", inf_for("PCI\\VEN_3333&DEV_0002"));
  t.write("c/sub/y.inf", inf_for("PCI\\VEN_3333&DEV_0003"));
  Value drivers(
      std::vector<Value>{Value::map({{"vendorId", Value("3333")}, {"deviceId", Value("0001")}}),
                         Value::map({{"vendorId", Value("3333")}, {"deviceId", Value("0002")}})});
  auto result = integrateWindowsDrivers(
      Value(std::vector<Value>{Value(t.path("a")), Value(t.path("b")), Value(t.path("missing")),
                               Value(t.path("c"))}),
      t.path("dest"), nullptr, nullptr, drivers, true);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].get("driverNumber")->as_int(), 8);
  EXPECT_EQ(result[0].get("infFile")->as_string(), t.path("dest/8/net.inf"));
  EXPECT_EQ(result[1].get("infFile")->as_string(), t.path("dest/9/y.inf"));
  EXPECT_TRUE(fs::is_regular_file(t.path("dest/9/sub/y.inf")));
  EXPECT_FALSE(fs::exists(t.path("dest/10")));
}

TEST(WindowsDriverTest, AdditionalDriversRefuseEntriesOutsideTheSource) {
  TempTree t;
  t.write("outside/evil.inf", inf_for("PCI\\VEN_6666&DEV_0001"));
  t.write("src/extra/txtsetup.oem", kTxtSetup);
  t.write("src/extra/sub/a.inf", inf_for("PCI\\VEN_2222&DEV_0001"));
  fs::create_directory_symlink("..", t.path("src/extra/sub/up"));
  auto result = integrateAdditionalWindowsDrivers(
      t.path("src"), t.path("dest"),
      Value("../outside, " + t.path("outside") + ", extra/../../outside"));
  EXPECT_TRUE(result.empty());
  EXPECT_FALSE(fs::exists(t.path("dest")));
  // The INF's parent holds txtsetup.oem: the parent is the driver directory.
  // The link back up is searched once; the copy refuses the cycle.
  EXPECT_THROW(integrateAdditionalWindowsDrivers(t.path("src"), t.path("dest"), Value("extra")),
               OSError);
  fs::remove(t.path("src/extra/sub/up"));
  result = integrateAdditionalWindowsDrivers(t.path("src"), t.path("dest2"), Value("extra"));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].get("infFile")->as_string(), t.path("dest2/1/a.inf"));
  EXPECT_TRUE(fs::is_regular_file(t.path("dest2/1/txtsetup.oem")));
}

TEST(WindowsDriverTest, TextmodeDriverAndSif) {
  TempTree t;
  t.write("tm/drv/TXTSETUP.OEM", kTxtSetup);
  t.write("tm/drv/drv.sys", "SYS");
  t.write("winnt.sif", "[Data]\r\nx=1\n[OEMBootFiles]\r\nold.sys\r\n[Other]\r\n");
  integrateWindowsTextmodeDrivers(t.path("tm"), t.path("target"),
                                  Value(std::vector<Value>{Value::map(
                                      {{"vendorId", Value("8086")}, {"deviceId", Value("2822")}})}),
                                  Value(t.path("winnt.sif")));
  EXPECT_EQ(t.read("target/$/textmode/drv.sys"), "SYS");
  EXPECT_EQ(t.read("target/$win_nt$.~bt/$oem$/drv.sys"), "SYS");
  EXPECT_EQ(t.read("target/$/textmode/TXTSETUP.OEM"), t.read("tm/drv/TXTSETUP.OEM"));
  EXPECT_EQ(
      t.read("winnt.sif"),
      "[Data]\r\nx=1\n[Other]\r\n\r\n[MassStorageDrivers]\r\n\"Storage Controller\" = \"OEM\"\r\n"
      "[OEMBootFiles]\r\nold.sys\r\ndrv.sys\r\nTXTSETUP.OEM\r\n");
}

TEST(WindowsDriverTest, OemPnpDriversPath) {
  TempTree t;
  fs::create_directories(t.path("mnt/c/drivers/x/2"));
  fs::create_directories(t.path("mnt/c/drivers/x/1"));
  EXPECT_EQ(getOemPnpDriversPath(t.path("mnt/c/drivers/x"), t.path("mnt/c"), ";", "A", "B"),
            "B\\A\\drivers\\x\\1;B\\A\\drivers\\x\\2");
  EXPECT_THROW(getOemPnpDriversPath(t.path("mnt/cdrom/x"), t.path("mnt/c")), TypeError);
}

}  // namespace
}  // namespace zorv::windows
