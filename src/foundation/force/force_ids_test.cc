#include <gtest/gtest.h>

#include <string>

#include "foundation/force/force_test_support.h"

namespace zorv {
namespace {

TEST(ForceIdsTest, HostIds) {
  const std::string label64(64, 'a');
  check_force_cases({
      ok("forceHostId", "Client.Domain.Local.", "client.domain.local"),
      refused("forceHostId", "client.local", "Bad fqdn: 'client.local'"),
      refused("forceHostId", "pc_1.domain.local", "Bad fqdn: 'pc_1.domain.local'"),
      ok("forceHostId", "pc1.sub_net.local", "pc1.sub_net.local"),
      ok("forceHostId", label64 + ".dom.local", label64 + ".dom.local"),
      refused("forceHostId", "a" + label64 + ".dom.local",
              "Bad fqdn: 'a" + label64 + ".dom.local'"),
      refused("forceHostId", "client.domain.local..", "Bad fqdn: 'client.domain.local..'"),
      ok("forceHostId", "pc.d\xc3\xb6main.local", "pc.d\xc3\xb6main.local"),  // Unicode \w
      refused("forceHostId", Value(), "Bad fqdn: 'none'"),
      // A trailing line break is refused, not carried along.
      refused("forceHostId", "pc.dom.local\n", "Bad fqdn: 'pc.dom.local\n'"),
      ok("forceFqdn", "PC.Dom.Local", "pc.dom.local"),
      ok("forceHostIdList", "A.b.cd", Value::list({"a.b.cd"})),
      refused("forceHostIdList", Value::list({"a.b.cd", "x", "y"}), "Bad fqdn: 'x'"),
      ok("forceHostname", "My-PC", "my-pc"),
      refused("forceHostname", "my.pc", "Bad hostname: 'my.pc'"),
      refused("forceHostname", "-pc", "Bad hostname: '-pc'"),
      ok("forceDomain", "Dom.Local.", "dom.local."),
      refused("forceDomain", "local", "Bad domain: 'local'"),
      ok("forceHostAddress", "My-PC", "my-pc"),
      ok("forceHostAddress", "10.0.0.1", "10.0.0.1"),
      ok("forceHostAddress", "PC.Dom.Local.", "pc.dom.local"),
      refused("forceHostAddress", "a b", "Invalid host address: 'a b'"),
  });
}

TEST(ForceIdsTest, ProductAndObjectIds) {
  check_force_cases({
      ok("forceProductId", " Firefox ", "firefox"),
      refused("forceProductId", "my product", "Bad product id: 'my product'"),
      refused("forceProductId", "_x", "Bad object id: '_x'"),
      ok("forceProductId", std::string(128, 'p'), std::string(128, 'p')),
      refused("forceProductId", std::string(129, 'p'),
              "Bad product id: '" + std::string(129, 'p') + "'"),
      ok("forceObjectId", "\t PC1.Dom.Local \n", "pc1.dom.local"),
      ok("forceObjectId", "my group", "my group"),
      ok("forceGroupId", " Group_1 ", "group_1"),
      refused("forceGroupId", "-g", "Bad object id: '-g'"),
      ok("forceProductIdList", Value::list({"A", "b"}), Value::list({"a", "b"})),
      ok("forceProductVersion", "1.0RC1", "1.0RC1"),
      refused("forceProductVersion", "1.0-2", "Bad product version: '1.0-2'"),
      refused("forceProductVersion", "1.0\n", "Bad product version: '1.0\n'"),
      ok("forcePackageVersion", "16charsxxxxxxxxx", "16charsxxxxxxxxx"),
      refused("forcePackageVersion", "17charsxxxxxxxxxx",
              "Bad package version: '17charsxxxxxxxxxx'"),
      ok("forcePackageCustomName", "Custom1", "custom1"),
      refused("forcePackageCustomName", "cu-stom", "Bad package custom name: 'cu-stom'"),
      ok("forceProductPropertyId", "Prop.X", "prop.x"),
      refused("forceProductPropertyId", "a b", "Bad product property id: 'a b'"),
      ok("forceConfigId", "Zorv-Linux.Kernel", "zorv-linux.kernel"),
      refused("forceConfigId", "abc\n", "Bad config id: 'abc\n'"),
      refused("forceConfigId",
              "a\x1f"
              "b",
              "Bad config id: 'a\x1f"
              "b'"),  // Python white space
      refused("forceConfigId", "", "Bad config id: ''"),
      ok("forceLicenseContractId", "Contract 2024: A", "contract 2024: a"),
      refused("forceLicenseContractId", " x", "Bad license contract id: ' x'"),
      ok("forceSoftwareLicenseId", "L1", "l1"),
      refused("forceSoftwareLicenseId", "", "Bad software license id: ''"),
      ok("forceLicensePoolId", "Pool1", "pool1"),
      refused("forceLicensePoolId", "#p", "Bad license pool id: '#p'"),
  });
}

TEST(ForceIdsTest, FormattedValues) {
  check_force_cases({
      ok("forceHardwareVendorId", "8086", "8086"),
      ok("forceHardwareVendorId", "10de", "10DE"),
      refused("forceHardwareVendorId", "80g6", "Bad hardware vendor id '80G6'"),
      refused("forceHardwareVendorId", "8086\n", "Bad hardware vendor id '8086\n'"),
      refused("forceHardwareDeviceId", "123", "Bad hardware device id '123'"),
      ok("forceUsername", "DOM\\User.Name", "dom\\user.name"),
      refused("forceUsername", "a b\\c", "Bad username: 'a b\\\\c'"),
      refused("forceUsername", std::string(65, 'u'),
              "Bad username: '" + std::string(65, 'u') + "'"),
      ok("forceNetmask", "255.255.0.255", "255.255.0.255"),
      ok("forceNetmask", "255.255.000.0", "255.255.000.0"),
      refused("forceNetmask", "256.0.0.0", "Invalid netmask: '256.0.0.0'"),
      ok("forceUrl", "smb://server/share name", "smb://server/share name"),
      refused("forceUrl", "SMB://server", "Bad url: 'SMB://server'"),
      refused("forceUrl", "smb://", "Bad url: 'smb://'"),
      ok("forceEmailAddress", "First.Last@", "first.last@"),
      refused("forceEmailAddress", ".x@dom", "Bad email address: '.x@dom'"),
      ok("forceZorvHostKey", std::string(32, 'A'), std::string(32, 'a')),
      refused("forceZorvHostKey", std::string(31, 'a'), "Bad zorv host key"),
      refused("forceZorvHostKey", std::string(32, 'g'), "Bad zorv host key"),
      ok("forceArchitecture", "X64", "x64"),
      refused("forceArchitecture", "amd64", "Bad architecture: 'amd64'"),
      ok("forceArchitectureList", Value::list({"ALL", "arm64"}), Value::list({"all", "arm64"})),
      ok("forceHardwareAddress", "00-0C-29-AB-CD-EF", "00:0c:29:ab:cd:ef"),
      ok("forceHardwareAddress", "000c29abcdef", "00:0c:29:ab:cd:ef"),
      ok("forceHardwareAddress", "00:0c:29-ab:cd:ef", "00:0c:29:ab:cd:ef"),
      ok("forceHardwareAddress", "", ""),
      refused("forceHardwareAddress", Value(), "Invalid hardware address: None"),
      refused("forceHardwareAddress", "00:0c:29:ab:cd", "Invalid hardware address: 00:0c:29:ab:cd"),
      ok("forceLanguageCode", "EN_us", "en-US"),
      ok("forceLanguageCode", "de_de", "de-DE"),
      ok("forceLanguageCode", "dede", "de-DE"),
      ok("forceLanguageCode", "zh-hans-cn", "zh-Hans-CN"),
      ok("forceLanguageCode", "deu", "deu"),
      ok("forceLanguageCode", "english", "eng-Lish"),
      refused("forceLanguageCode", "en-12", "Bad language code: 'en-12'"),
      refused("forceLanguageCode", "e", "Bad language code: 'e'"),
      ok("forceLanguageCodeList", Value::list({"EN", "de_at"}), Value::list({"en", "de-AT"})),
      ok("forceFilename", 5, "5"),
      ok("forceActionProgress", Value(), "None"),
  });
}

TEST(ForceIdsTest, Timestamps) {
  check_force_cases({
      ok("forceZorvTimestamp", Value(), "0000-00-00 00:00:00"),
      ok("forceZorvTimestamp", "", "0000-00-00 00:00:00"),
      ok("forceZorvTimestamp", 0, "0000-00-00 00:00:00"),
      ok("forceZorvTimestamp", Value::list(), "0000-00-00 00:00:00"),
      ok("forceZorvTimestamp", "20240131235959", "2024-01-31 23:59:59"),
      ok("forceZorvTimestamp", "2024-01-31 23:59:59.123456", "2024-01-31 23:59:59"),
      ok("forceZorvTimestamp", "2024-01-31", "2024-01-31 00:00:00"),
      ok("forceZorvTimestamp", 20240131, "2024-01-31 00:00:00"),
      ok("forceZorvTimestamp", "2024-13-45 99:99:99", "2024-13-45 99:99:99"),
      ok("forceZorvTimestamp", Value(DateTime{2024, 1, 2, 3, 4, 5, 6, 7200}),
         "2024-01-02 03:04:05"),
      ok("forceZorvTimestamp", Value(Date{2024, 1, 2}), "2024-01-02 00:00:00"),
      refused("forceZorvTimestamp", "2024-01-31T23:59:59",
              "Bad zorv timestamp: 2024-01-31T23:59:59"),
      refused("forceZorvTimestamp", true, "Bad zorv timestamp: True"),
  });
}

TEST(ForceIdsTest, FixedLists) {
  check_force_cases({
      ok("forceProductType", "NetBoot", "NetbootProduct"),
      ok("forceProductType", "LocalbootProduct", "LocalbootProduct"),
      refused("forceProductType", "Net Boot", "Unknown product type: 'Net Boot'"),
      ok("forceProductPropertyType", "BOOL", "BoolProductProperty"),
      ok("forceProductPropertyType", "UnicodeProductProperty", "UnicodeProductProperty"),
      refused("forceProductPropertyType", "Text", "Unknown product property type: 'Text'"),
      ok("forceGroupType", "hostGroup", "HostGroup"),
      refused("forceGroupType", Value(), "Unknown group type: 'None'"),
      ok("forceGroupTypeList", "ProductGroup", Value::list({"ProductGroup"})),
      ok("forceProductTargetConfiguration", "Always", "always"),
      ok("forceProductTargetConfiguration", "", ""),
      refused("forceProductTargetConfiguration", "never",
              "Bad product target configuration: 'never'"),
      ok("forceInstallationStatus", "NOT_INSTALLED", "not_installed"),
      refused("forceInstallationStatus", Value(), "Bad installation status: 'none'"),
      ok("forceActionRequest", "UNDEFINED", Value()),
      ok("forceActionRequest", "", ""),
      ok("forceActionRequest", Value(), "none"),
      ok("forceActionRequest", "Setup", "setup"),
      refused("forceActionRequest", "install", "Bad action request: 'install'"),
      ok("forceActionRequestList", Value::list({"undefined", "once"}),
         Value::list({Value(), "once"})),
      ok("forceActionResult", "", Value()),
      ok("forceActionResult", Value(), "none"),
      ok("forceActionResult", "Failed", "failed"),
      refused("forceActionResult", "ok", "Bad action result: 'ok'"),
      ok("forceRequirementType", "", Value()),
      ok("forceRequirementType", "Before", "before"),
      refused("forceRequirementType", Value(), "Bad requirement type: 'none'"),
  });
}

}  // namespace
}  // namespace zorv
