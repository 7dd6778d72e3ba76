#include "windows/inf/inf_model.h"

#include <gtest/gtest.h>

#include "foundation/errors.h"

namespace zorv::windows {
namespace {

TEST(InfModel, RegistryValueFormatters) {
  EXPECT_EQ(reg_dword(18), "dword:00000012");
  EXPECT_EQ(reg_dword(0x0D000005), "dword:0d000005");
  EXPECT_EQ(reg_multi_sz({"a", "b"}), "hex(7):61,00,00,00,62,00,00,00,00,00");
  EXPECT_THROW(reg_multi_sz({}), ValueError);
  EXPECT_EQ(reg_hex_bytes("\x01\xff", false), "01,ff");
  EXPECT_EQ(reg_expand_sz("x"), "hex(2):78,00,00,00");
}

TEST(InfModel, ToIntTable) {
  struct Case {
    const char* text;
    std::optional<int> base;
    int64_t want;
  };
  for (const Case& c : {Case{"10", {}, 10}, Case{"0x10", {}, 16}, Case{"010", {}, 16},
                        Case{"1A", {}, 26}, Case{"", {}, 0}, Case{"0x00010001", 16, 0x10001},
                        Case{"10001", 16, 0x10001}, Case{"0", {}, 0}, Case{"0B00", {}, 0}})
    EXPECT_EQ(to_int(c.text, c.base), c.want) << c.text;
  EXPECT_THROW(to_int("zz"), ValueError);
}

TEST(InfModel, TargetOsVersionParsePrintCompare) {
  auto v = INFTargetOSVersion::from_string("NTamd64.10.0...14310");
  EXPECT_EQ(v.Architecture, InfArchitecture::X64);
  EXPECT_EQ(v.OSMajorVersion, 10);
  EXPECT_EQ(v.OSMinorVersion, 0);
  EXPECT_FALSE(v.ProductType);
  EXPECT_EQ(v.BuildNumber, 14310);
  EXPECT_EQ(v.to_string(), "NTamd64.10.0...14310");
  EXPECT_EQ(INFTargetOSVersion::from_string("ntx86").to_string(), "NTx86");
  EXPECT_EQ(INFTargetOSVersion::from_string("NTamd64.6.1.1.0x80").SuiteMask, 128);
  EXPECT_EQ(INFTargetOSVersion::from_string("NTamd64.6.1.1.0x80").to_string(), "NTamd64.6.1.1.128");
  for (const char* bad : {"NT", "NT.6.1", "win10", "NTfoo"})
    EXPECT_THROW(INFTargetOSVersion::from_string(bad), ValueError) << bad;

  auto plain = INFTargetOSVersion::from_string("NTamd64");
  auto typed = INFTargetOSVersion::from_string("NTamd64.10.0.1");
  EXPECT_FALSE(plain.matches_platform(typed));
  EXPECT_TRUE(typed.matches_platform(plain));
  EXPECT_FALSE(plain.matches_platform(INFTargetOSVersion::from_string("NTx86")));
  EXPECT_EQ(typed.compare_version(plain), 1);
  EXPECT_EQ(plain.compare_version(typed), -1);
  EXPECT_EQ(INFTargetOSVersion::from_string("NTamd64.10.0.1")
                .compare_version(INFTargetOSVersion::from_string("NTamd64.10.0.3")),
            0);
  EXPECT_EQ(architecture_from_string("AMD64"), InfArchitecture::X64);
  EXPECT_EQ(architecture_from_string("x86_64"), InfArchitecture::X64);
  EXPECT_EQ(architecture_inf_value(InfArchitecture::X64), "amd64");
}

TEST(InfModel, HardwareIdRoundTrips) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"PCI\\VEN_8086&DEV_10d3&SUBSYS_00008086&REV_01",
             "PCI\\VEN_8086&DEV_10D3&SUBSYS_00008086&REV_01"},
        Case{"*PNP0303", "*\\VEN_PNP&DEV_0303"}, Case{"ACPI\\PNP0A08", "ACPI\\PNP0A08"},
        Case{"SWD\\GenericRaw", "SWD\\GenericRaw"}, Case{"Monitor\\ABC1234", "Monitor\\ABC1234"},
        Case{"USB\\VID_0bda&PID_8153&REV_3000", "USB\\VID_0BDA&PID_8153&REV_3000"},
        Case{"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0662", "HDAUDIO\\FUNC_01&VEN_10EC&DEV_0662"},
        Case{"PCI\\VEN_8086&CC_0c0330", "PCI\\VEN_8086&CC_0C0330"},
        Case{"PCI\\CC_01", "PCI\\CC_01"}, Case{"ROOT", "ROOT"}})
    EXPECT_EQ(INFHardwareID::from_string(c.in).to_string(), c.out) << c.in;

  auto pci = INFHardwareID::from_string("PCI\\VEN_8086&DEV_10d3&SUBSYS_00008086&REV_01");
  EXPECT_EQ(pci.vendor_id, "8086");
  EXPECT_EQ(pci.device_id, "10D3");
  EXPECT_EQ(pci.subsystem_vendor_id, "8086");
  EXPECT_EQ(pci.subsystem_device_id, "0000");
  EXPECT_EQ(pci.subsystem_id(), "00008086");
  auto star = INFHardwareID::from_string("*PNP0303");
  EXPECT_EQ(star.device_type, "*");
  EXPECT_EQ(star.vendor_id, "PNP");
  EXPECT_EQ(INFHardwareID::from_string("SWD\\GenericRaw").custom_id, "GenericRaw");
  EXPECT_EQ(INFHardwareID::from_string("HDAUDIO\\FUNC_01&VEN_10EC").hdaudio_function_group_type,
            "01");
}

TEST(InfModel, SectionTypeFromName) {
  EXPECT_EQ(INFSection(" Strings ").type, INFSectionType::STRINGS);
  EXPECT_EQ(INFSection("Inst.NT.HW").type, INFSectionType::DD_INSTALL_HW);
  EXPECT_EQ(INFSection("Inst.NT.Services").type, INFSectionType::SERVICE_INSTALL);
  EXPECT_EQ(INFSection("Inst.NT").name, "inst.nt");
  EXPECT_FALSE(INFSection("Inst.NT").type);
}

TEST(InfModel, ContentHash) {
  EXPECT_EQ(calc_hash("abc"), 0xA24F020000000000ull);
  EXPECT_EQ(hash_text(calc_hash("abc")), "a24f020000000000");
  EXPECT_EQ(hash_text(calc_hash("a")), "6100000000000000");
  EXPECT_EQ(calc_hash(""), 0u);
  EXPECT_EQ(hash_text(0), "00000000");
  EXPECT_NE(calc_hash("abd"), calc_hash("abc"));
}

}  // namespace
}  // namespace zorv::windows
