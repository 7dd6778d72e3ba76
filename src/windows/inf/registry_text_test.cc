#include "windows/inf/registry_text.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"

namespace zorv::windows {
namespace {

using test_support::TempTree;

const char* kInf =
    "[Version]\nClass=Net\nClassGUID={4d36e972-e325-11ce-bfc1-08002be10318}\nProvider=%Prov%\n"
    "DriverVer=05/17/2020,10.0.1.2\n"
    "[Manufacturer]\n%Mfg%=Mfg,NTamd64\n"
    "[Mfg.NTamd64]\n%Dev%=Inst,PCI\\VEN_8086&DEV_10D3,PCI\\CC_0200\n%Dev2%=Other,PCI\\VEN_8086&DEV_"
    "1533\n"
    "[Inst.NTamd64]\nAddReg=dev.reg\nAddService=e1e,0x2,svc\n"
    "[Inst.NTamd64.HW]\nAddReg=hw.reg\n"
    "[Other]\nAddService=e1e,0x2,svc\n"
    "[svc]\nServiceType=1\nStartType=3\nErrorControl=1\nServiceBinary=%12%\\e1e.sys\n"
    "DisplayName=%Dev%\nLoadOrderGroup=NDIS\nAddReg=svc.reg\n"
    "[svc.reg]\nHKR,,BootFlags,0x00010003,0x4\nHKR,Parameters,Path,0x00020000,\"%%SystemRoot%%"
    "\\x\"\n"
    "[dev.reg]\nHKR,,Path,,\"C:\\dir\"\nHKR,Ndi\\Interfaces\nHKR,,,,default\n"
    "HKR,,Filters,0x00010000,\"f1\",\"f2\"\nHKR,,Bin,1,01,ff\n"
    "[hw.reg]\nHKR,,Hw,0x00010001,0x10\n"
    "[Strings]\nProv=\"Prov\\Inc\"\nMfg=Maker\nDev=\"Net Dev\"\nDev2=Other Dev\n";

TEST(RegistryText, ServicesText) {
  TempTree tmp;
  INFFile inf(tmp.write("net.inf", kInf));
  auto target = INFTargetOSVersion::from_string("NTamd64");
  std::string text = get_services_reg(inf, target, std::nullopt, "net.inf");
  const std::string key = "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\e1e]\r\n";
  std::string want =
      key + "\"ImagePath\"=" + reg_expand_sz("system32\\drivers\\e1e.sys") +
      "\r\n\"DisplayName\"=\"@net.inf,%Dev%;Net Dev\"\r\n\"Type\"=dword:00000001\r\n"
      "\"Start\"=dword:00000003\r\n\"ErrorControl\"=dword:00000001\r\n\"Owners\"=" +
      reg_multi_sz({"net.inf"}) + "\r\n\"Group\"=\"NDIS\"\r\n\"BootFlags\"=dword:00000004\r\n\r\n" +
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\e1e\\Parameters]\r\n\"Path\"=" +
      reg_expand_sz("%SystemRoot%\\x") + "\r\n\r\n";
  EXPECT_EQ(text, want);
  EXPECT_THROW(get_services_reg(inf, INFTargetOSVersion::from_string("NTx86")), ValueError);
}

TEST(RegistryText, DriverDatabaseText) {
  TempTree tmp;
  INFFile inf(tmp.write("net.inf", kInf));
  auto target = INFTargetOSVersion::from_string("NTamd64");
  std::string text =
      get_driver_database_reg(inf, target, std::nullopt, "oem3.inf",
                              "HKEY_LOCAL_MACHINE\\SYSTEM\\DriverDatabase", 1589673600.0);
  std::string dir = "net.inf_amd64_" + hash_text(inf.hash());
  EXPECT_EQ(get_driver_database_dir_name(inf, InfArchitecture::X64), dir);
  const std::string R = "HKEY_LOCAL_MACHINE\\SYSTEM\\DriverDatabase";
  const std::string P = R + "\\DriverPackages\\" + dir;
  auto block = [&](const std::string& key, const std::string& lines) {
    std::string b = "[" + key + "]\r\n" + lines + "\r\n";
    EXPECT_NE(text.find(b), std::string::npos) << b << "\nin\n" << text;
  };
  block(R + "\\DeviceIds\\PCI\\VEN_8086&DEV_10D3", "\"oem3.inf\"=hex:01,ff,00,00\r\n");
  block(R + "\\DeviceIds\\PCI\\CC_0200", "\"oem3.inf\"=hex:02,ff,00,00\r\n");
  block(R + "\\DriverInfFiles\\oem3.inf",
        "@=" + reg_multi_sz({dir}) + "\r\n\"Active\"=\"" + dir +
            "\"\r\n\"Configurations\"=" + reg_multi_sz({"inst.ntamd64", "other"}) + "\r\n");
  // Version: header, class GUID, DriverVer FILETIME, version words, zeros.
  std::string version =
      "00,ff,09,00,00,00,00,00,72,e9,36,4d,25,e3,ce,11,bf,c1,08,00,2b,e1,03,18,"
      "00,c0,9c,1b,de,2b,d6,01,02,00,01,00,00,00,0a,00,00,00,00,00,00,00,00,00";
  block(
      P,
      "\"Version\"=hex:" + version +
          "\r\n\"Provider\"=\"Prov\\\\Inc\"\r\n\"InfName\"=\"net.inf\"\r\n"
          "\"OemPath\"=\"zorv\"\r\n\"ImportDate\"=hex:00,c0,9c,1b,de,2b,d6,01\r\n"
          "\"SignerName\"=\"Microsoft Windows Hardware Compatibility Publisher\"\r\n"
          "\"SignerScore\"=dword:0d000005\r\n\"StatusFlags\"=dword:00000012\r\n@=\"oem3.inf\"\r\n");
  block(P + "\\Configurations\\inst.ntamd64",
        "\"Service\"=\"e1e\"\r\n\"ConfigScope\"=dword:00000007\r\n\"ConfigFlags\"=dword:"
        "00000000\r\n");
  block(P + "\\Configurations\\inst.ntamd64\\Device",
        "\"Path\"=\"C:\\\\dir\"\r\n@=\"default\"\r\n\"Filters\"=" + reg_multi_sz({"f1", "f2"}) +
            "\r\n\"Bin\"=hex:01,ff\r\n\"Hw\"=dword:00000010\r\n");
  block(P + "\\Configurations\\inst.ntamd64\\Device\\Ndi\\Interfaces", "");
  block(P + "\\Configurations\\inst.ntamd64\\Services\\e1e", "\"BootFlags\"=dword:00000004\r\n");
  block(P + "\\Configurations\\other\\Services", "");
  block(P + "\\Descriptors\\PCI", "");
  block(P + "\\Descriptors\\PCI\\VEN_8086&DEV_10D3",
        "\"Configuration\"=\"inst.ntamd64\"\r\n\"Manufacturer\"=\"Maker\"\r\n\"Description\"=\"Net "
        "Dev\"\r\n");
  block(P + "\\Descriptors\\PCI\\VEN_8086&DEV_1533",
        "\"Configuration\"=\"other\"\r\n\"Manufacturer\"=\"Maker\"\r\n\"Description\"=\"Other "
        "Dev\"\r\n");
  // Blocks stand in ascending key order.
  std::vector<std::string> keys;
  for (size_t p = text.find("\r\n["); p != std::string::npos; p = text.find("\r\n[", p + 1))
    keys.push_back(text.substr(p + 3, text.find(']', p) - p - 3));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST(RegistryText, AddRegRenderingRules) {
  auto reg = [](std::string root, std::optional<std::string> name, std::optional<int64_t> flags,
                std::vector<std::string> values) {
    INFAddRegDirective d;
    d.reg_root = std::move(root);
    d.subkey = "";
    d.value_entry_name = std::move(name);
    d.flags = flags;
    d.values = std::move(values);
    return d;
  };
  auto map =
      render_add_reg({reg("HKR", "A", 0x10, {}), reg("HKLM", "B", 0x10001, {"0x10"}),
                      reg("HKR", "C", std::nullopt, {"x"}), reg("HKR", "C", std::nullopt, {"x"}),
                      reg("HKR", "Q\"", 0, {"a\"b"}), reg("HKR", std::nullopt, 0, {"y"})},
                     "REF");
  EXPECT_EQ(map.text(),
            "[HKEY_LOCAL_MACHINE]\r\n\"B\"=dword:00000010\r\n\r\n[REF]\r\n\"C\"=\"x\"\r\n\"Q\\\"\"="
            "\"a\\\"b\"\r\n\r\n");
  EXPECT_THROW(render_add_reg({reg("HKXX", "A", 0, {})}, "REF"), NotImplementedError);
  EXPECT_THROW(render_add_reg({reg("HKR", "A", 0x20001, {})}, "REF"), NotImplementedError);
  EXPECT_THROW(render_add_reg({reg("HKR", "A", 0x30001, {})}, "REF"), NotImplementedError);
  EXPECT_THROW(render_add_reg({reg("HKR", "A", 0x10001, {"012"})}, "REF"), ValueError);
}

}  // namespace
}  // namespace zorv::windows
