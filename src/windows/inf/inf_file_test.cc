#include "windows/inf/inf_file.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "foundation/text/text_file.h"
#include "foundation/text/utf8.h"
#include "windows/internal/binary.h"

namespace zorv::windows {
namespace {

using test_support::TempTree;

const char* kHeader =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Net\r\n"
    "ClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}\r\nProvider=%Prov%\r\n"
    "DriverVer=05/17/2020,10.0.1.2\r\n";

INFTargetOSVersion target(const char* text) { return INFTargetOSVersion::from_string(text); }

std::vector<std::string> configurations(const std::vector<INFDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.configuration);
  return out;
}

TEST(InfFile, RealWineInfHasNoDevicesAndFailsOnlyAtTheVersion) {
  std::string wine = std::string(std::getenv("ZORV_TEST_DATA")) + "/third_party/wine/wine.inf";
  INFFile inf(wine);
  EXPECT_EQ(inf.inf_name(), "wine.inf");
  // wine.inf's version section holds only a signature.
  try {
    inf.parse();
    FAIL() << "parsed";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find("has no Class in its version section"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(inf.parsed());
}

// With a version, manufacturer and models appended, wine.inf's real install
// sections, strings and AddReg sections are read.
TEST(InfFile, WineInfWithAddedModels) {
  std::string wine = std::string(std::getenv("ZORV_TEST_DATA")) + "/third_party/wine/wine.inf";
  TempTree tmp;
  std::string text = zorv::internal::read_file(wine);
  text +=
      "\n[Version]\nClass=System\nClassGUID={4d36e97d-e325-11ce-bfc1-08002be10318}\n"
      "Provider=Wine\nDriverVer=01/01/2023,8.0.0.0\n[Manufacturer]\nWine=Models,NTamd64\n"
      "[Models.NTamd64]\n\"Wine Test\"=PreInstall,ROOT\\WINETEST\n";
  INFFile inf(tmp.write("wine.inf", text));
  auto devices = inf.get_devices(target("NTamd64.10.0"));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(inf.encoding(), "utf-8");
  EXPECT_EQ(devices[0].configuration, "preinstall.ntamd64");
  const INFServiceInstallDirective* mountmgr = nullptr;
  size_t services = 0, addregs = 0;
  for (const auto& d : devices[0].install_directives) {
    if (auto* s = std::get_if<INFServiceInstallDirective>(&d)) {
      ++services;
      if (s->ServiceName == "MountMgr") mountmgr = s;
    }
    if (std::holds_alternative<INFAddRegDirective>(d)) ++addregs;
  }
  EXPECT_EQ(services, 1u);
  EXPECT_GT(addregs, 10u);
  ASSERT_TRUE(mountmgr);
  EXPECT_EQ(mountmgr->DisplayName, "Mount Manager");
  EXPECT_EQ(mountmgr->ServiceBinary, "system32\\drivers\\mountmgr.sys");
  EXPECT_EQ(mountmgr->ServiceType, 1);
  EXPECT_EQ(mountmgr->StartType, 2);
  EXPECT_EQ(mountmgr->ErrorControl, 1);
  EXPECT_EQ(mountmgr->LoadOrderGroup, "System Bus Extender");
  // The quoted "[ViewFolder(...)]" value is no section header.
  EXPECT_TRUE(inf.section("classes"));
}

TEST(InfFile, DecorationsInstallCandidatesAndVersionFilter) {
  TempTree tmp;
  std::string text =
      std::string(kHeader) +
      "[Manufacturer]\n%Mfg% = Mfg, NT , NTamd64, NTx86, NTamd64.10.0...18362,"
      " NTamd64.10.0...17134, NTamd64.6.1, NTamd64.10.0\n"
      "[Mfg.NTamd64]\n%Dev% = Inst, PCI\\VEN_8086&DEV_10D3\n"
      "[Mfg.NTx86]\n%Dev% = Other, PCI\\VEN_1111&DEV_0001\n"
      "[Mfg.NTamd64.10.0...18362]\n%Dev% = Other, PCI\\VEN_1111&DEV_0002\n"
      "[Mfg.NTamd64.10.0...17134]\n%Dev% = Other, PCI\\VEN_1111&DEV_0003\n"
      "[Mfg.NTamd64.10.0]\n%Dev% = Other, PCI\\VEN_2222&DEV_0001\n"
      "[Mfg.NTamd64.6.1]\n%Dev% = Inst, PCI\\VEN_2222&DEV_0001\n"
      "[Inst.NTamd64]\nReboot\n[Inst]\n[Other]\n"
      "[Strings]\nMfg = \"Maker; Inc\" ; a comment\nDev = \"Device\"\nProv=Provider\n";
  INFFile inf(tmp.write("net.inf", text));
  auto all = inf.get_devices(target("NTamd64.10.0...17763"));
  struct Row {
    const char* id;
    const char* configuration;
    const char* decoration;
  };
  std::vector<Row> want = {{"PCI\\VEN_8086&DEV_10D3", "inst.ntamd64", "NTamd64"},
                           {"PCI\\VEN_1111&DEV_0003", "other", "NTamd64.10.0...17134"},
                           {"PCI\\VEN_2222&DEV_0001", "other", "NTamd64.10.0"}};
  ASSERT_EQ(all.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(all[i].hardware_id->to_string(), want[i].id);
    EXPECT_EQ(all[i].configuration, want[i].configuration);
    EXPECT_EQ(all[i].target_os_version->to_string(), want[i].decoration);
    EXPECT_EQ(all[i].manufacturer, "Maker; Inc");
  }
  EXPECT_EQ(inf.devices().size(), 8u);  // inst.ntamd64 and inst for the first line
  EXPECT_TRUE(std::holds_alternative<INFRebootDirective>(all[0].install_directives.at(0)));
  auto x86 = inf.get_devices(target("NTx86.10.0"));
  ASSERT_EQ(x86.size(), 1u);
  EXPECT_EQ(x86[0].hardware_id->to_string(), "PCI\\VEN_1111&DEV_0001");
  EXPECT_EQ(configurations(inf.get_devices(target("NTamd64"), std::nullopt,
                                           INFHardwareID::from_string("PCI\\VEN_8086"))),
            std::vector<std::string>{"inst.ntamd64"});
  EXPECT_TRUE(inf.get_devices(target("NTamd64"), std::string("other maker")).empty());
  EXPECT_EQ(inf.get_devices(target("NTamd64"), std::string("MAKER; INC")).size(), 4u);
  const auto& version = *inf.version();
  EXPECT_EQ(version.ClassGUID, "4D36E972-E325-11CE-BFC1-08002BE10318");
  EXPECT_EQ(version.Provider, "Provider");
  EXPECT_EQ(version.DriverVer.date, 1589673600);
  EXPECT_EQ(version.DriverVer.version[0], 10);
  EXPECT_EQ(version.DriverVer.version[3], 2);
}

TEST(InfFile, AddRegFieldsFlagsContinuationAndPlaceholders) {
  TempTree tmp;
  std::string text =
      std::string(kHeader) +
      "[Manufacturer]\n%Mfg%=Mfg\n[Mfg]\n%Dev%=Inst,USB\\VID_0BDA&PID_8153\n"
      "[Inst]\nAddReg = a.reg,\\\n   b.reg\nAddService = svc, 0x2, svc_inst\n"
      "[svc_inst]\nServiceBinary=%12%\\x.sys\nDisplayName=%Desc%\nStartType=3\n"
      "AddReg=svc.reg\n"
      "[a.reg]\nHKR,,Flag1,0x00010001,1\nHKR,,Flag2,10001,2\nHKR,,Flag3,%REG_DWORD%,3\n"
      "HKR,,Pages,,\"x.dll,Provider\"\nHKR,,Name,,%Desc%\nHKR,,Pct,,100%%\n"
      "HKR,Sub\\Key\nHKR,,Unknown,,%unknown%\n"
      "[b.reg]\nHKR,,Upper,0x00010000,\"f1\",\"f2\"\n"
      "[svc.reg]\nHKR,,BootFlags,0x00010003,0x4\n"
      "[strings.0409]\nMfg=Maker\nDev=Device\nProv=Provider\n"
      "Desc=\"Gigabit, 2.5G\"\nREG_DWORD = 0x00010001\n";
  INFFile inf(tmp.write("usb.inf", text));
  auto devices = inf.get_devices(target("NTamd64"));
  ASSERT_EQ(devices.size(), 1u);
  std::vector<const INFAddRegDirective*> regs;
  const INFServiceInstallDirective* svc = nullptr;
  for (const auto& d : devices[0].install_directives) {
    if (auto* r = std::get_if<INFAddRegDirective>(&d)) regs.push_back(r);
    if (auto* s = std::get_if<INFServiceInstallDirective>(&d)) svc = s;
  }
  ASSERT_EQ(regs.size(), 9u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(regs[i]->flags, 0x10001) << i;
  EXPECT_EQ(regs[3]->values, std::vector<std::string>{"\"x.dll,Provider\""});
  EXPECT_EQ(regs[4]->values, std::vector<std::string>{"Gigabit, 2.5G"});
  EXPECT_EQ(regs[5]->values, std::vector<std::string>{"100%"});
  EXPECT_EQ(regs[6]->subkey, "Sub\\Key");
  EXPECT_FALSE(regs[6]->value_entry_name);
  EXPECT_EQ(regs[7]->values, std::vector<std::string>{"%unknown%"});
  EXPECT_EQ(regs[8]->values, (std::vector<std::string>{"\"f1\"", "\"f2\""}));
  EXPECT_EQ(regs[0]->section->ref_section->name, "inst");
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->ServiceName, "svc");
  EXPECT_EQ(svc->flags, 2);
  EXPECT_EQ(svc->ServiceBinary, "system32\\drivers\\x.sys");
  EXPECT_EQ(svc->DisplayName, "Gigabit, 2.5G");
  EXPECT_EQ(svc->StartType, 3);
  ASSERT_EQ(svc->AddReg.size(), 1u);
  EXPECT_EQ(svc->AddReg[0].flags, 0x10003);
  EXPECT_EQ(svc->AddReg[0].section->ref_section->type, INFSectionType::SERVICE_INSTALL);
  EXPECT_EQ(inf.placeholder_of("Gigabit, 2.5G"), "%Desc%");
  EXPECT_EQ(inf.section("strings.0409")->type, INFSectionType::STRINGS);
}

TEST(InfFile, EncodingsAndFailures) {
  TempTree tmp;
  std::string body = std::string(kHeader) +
                     "[Manufacturer]\nM=Mfg\n[Mfg]\nD=Inst,PCI\\VEN_1&DEV_2\n"
                     "[Inst]\n[Strings]\nProv=Caf\xc3\xa9\n";
  std::string utf16 = "\xff\xfe" + utf8_to_utf16le(body);
  INFFile wide(tmp.write("wide.inf", utf16));
  EXPECT_EQ(wide.get_devices(target("NTx86")).size(), 1u);
  EXPECT_EQ(wide.encoding(), "utf-16");
  EXPECT_EQ(wide.version()->Provider, "Caf\xc3\xa9");
  std::string latin = body;
  latin.replace(latin.find("\xc3\xa9"), 2, "\xe9");
  INFFile narrow(tmp.write("narrow.inf", latin));
  EXPECT_EQ(narrow.get_devices(target("NTx86")).size(), 1u);
  EXPECT_EQ(narrow.encoding(), "windows-1258");
  EXPECT_EQ(narrow.version()->Provider, "Caf\xc3\xa9");

  struct Case {
    const char* text;
    const char* message;
  };
  for (
      const Case& c : {
          Case{"", "Failed to parse inf file"},
          Case{"[Version]\nClass=x\n", "has no strings section"},
          Case{"[Strings]\nA=b\n", "has no version section"},
          Case{
              "[Version]\nClass=N\nClassGUID={x}\nProvider=P\nDriverVer=1/2/2020\n[Strings]\nA=b\n",
              "has no manufacturer section and no defaultinstall section"},
          Case{"[Version]\nClass=N\nClassGUID={x}\nProvider=P\nDriverVer=1/2/2020\n[Strings]\nA=b\n"
               "[Manufacturer]\nM=Mfg\n[Mfg]\nD=Missing,PCI\\VEN_1\n",
               "Install section 'missing' not found"},
          Case{"[Version]\nClass=N\nClassGUID={x}\nProvider=P\nDriverVer=1/2/2020\n[Strings]\nA=b\n"
               "[Manufacturer]\nM=Mfg\n[Mfg]\nD=I,PCI\\VEN_1\n[I]\nAddReg=nope\n",
               "AddReg section 'nope' not found"},
          Case{"[Version]\nClass=N\nClassGUID={x}\nProvider=P\nDriverVer=2020\n[Strings]\nA=b\n",
               "Invalid DriverVer"},
      }) {
    INFFile inf(tmp.write("bad.inf", c.text));
    try {
      inf.parse();
      ADD_FAILURE() << c.text;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    EXPECT_FALSE(inf.parsed());
  }
  EXPECT_THROW(INFFile(tmp.path("missing.inf")), OSError);
}

TEST(InfFile, DriverVerOutsideItsRangesIsRefused) {
  TempTree tmp;
  auto read = [&](const std::string& driver_ver) {
    INFFile inf(tmp.write("v.inf",
                          "[Version]\nClass=N\nClassGUID={x}\nProvider=P\nDriverVer=" + driver_ver +
                              "\n[Strings]\nA=b\n[DefaultInstall.NTamd64]\nCopyFiles=x\n"));
    inf.parse();
    return inf.version()->DriverVer;
  };
  // A number too long for any integer is named alone; the others with the
  // whole entry.
  for (const auto& [bad, named] : std::vector<std::pair<std::string, std::string>>{
           {"1/2/92233720368547758", "1/2/92233720368547758"},
           {"1/2/99999999999999999999", "99999999999999999999"},
           {"1/2/0", "1/2/0"},
           {"12/31/1600", "12/31/1600"},
           {"1/1/10000", "1/1/10000"},
           {"1/2/2020,65536.0.0.0", "1/2/2020,65536.0.0.0"},
           {"1/2/2020,1.2.3.99999999999999999999", "99999999999999999999"}}) {
    SCOPED_TRACE(bad);
    try {
      (void)read(bad);
      ADD_FAILURE();
    } catch (const ValueError& e) {
      EXPECT_EQ(e.message(), "Invalid DriverVer: '" + named + "'");
    }
  }
  EXPECT_EQ(read("01/01/1601").date, -11644473600);
  EXPECT_EQ(read("12/31/9999").date, 253402214400);
  EXPECT_EQ(read("1/2/2020,65535.0.0.1").version[0], 65535);
}

TEST(InfFile, DefaultInstallOnlyFileHasNoDevices) {
  TempTree tmp;
  INFFile inf(tmp.write("d.inf", std::string(kHeader) +
                                     "[DefaultInstall.NTamd64]\n[DefaultInstall.Services]\n"
                                     "[DefaultInstall.NT]\n[Strings]\nProv=P\n"));
  EXPECT_TRUE(inf.get_devices(target("NTamd64")).empty());
  ASSERT_EQ(inf.manufacturers().size(), 1u);
  EXPECT_EQ(inf.manufacturers()[0].name, "P");
  ASSERT_EQ(inf.manufacturers()[0].target_os_version.size(), 1u);
  EXPECT_EQ(inf.hash(), calc_hash(tmp.read("d.inf")));
}

}  // namespace
}  // namespace zorv::windows
