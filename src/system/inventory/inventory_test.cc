// The hardware inventory over recorded tool output and a hardware-audit
// configuration fixture; operation chains; the real tools of this machine.
#include "system/inventory/inventory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/coding/json.h"
#include "foundation/errors.h"
#include "foundation/model/model_object.h"
#include "system/disk/stub_tools_test_support.h"
#include "system/inventory/chain.h"
#include "system/inventory/sources.h"

namespace zorv::system {
namespace {

std::string data(const std::string& name) {
  const char* d = std::getenv("ZORV_TEST_DATA");
  return std::string(d ? d : "tests/data") + "/inventory/" + name;
}

std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream in(data(name));
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

Value config() { return coding::parse_json(testing::read_file(data("hwaudit.json"))); }

inventory::Sources desktop() {
  inventory::Sources s;
  s.lshw = lines_of("desktop-lshw.xml");
  s.lspci = lines_of("desktop-lspci.txt");
  s.asound_root = data("asound");
  s.lsusb = lines_of("desktop-lsusb.txt");
  s.dmidecode = lines_of("desktop-dmidecode.txt");
  return s;
}

TEST(Chain, Operations) {
  const struct {
    const char* chain;
    Value in;
    std::string out;  // repr of the result, or the error text
  } cases[] = {
      {"upper()", Value("ab c"), "'AB C'"},
      {"split()[0][2:6].upper()", Value("0x046d Logitech"), "'046D'"},
      {"strip('/').split('/')[0]", Value("/4ABCD12/CN12/"), "'4ABCD12'"},
      {"split(' ', 1)", Value("2 USB Optical Mouse"), "['2', 'USB Optical Mouse']"},
      {"replace('a', 'b').title()", Value("aa cat"), "'Bb Cbt'"},
      {"startswith('Empty') == False", Value("Samsung"), "True"},
      {"find('x')", Value("abc"), "-1"},
      {"count('a') != 2", Value("banana"), "True"},
      {"[-3:]", Value("abcdef"), "'def'"},
      {".lower()[0:4]", Value("ABCDEF"), "'abcd'"},
      {"isdigit()", Value("0123"), "True"},
      {"capitalize()", Value("hELLO"), "'Hello'"},
      {"[9]", Value("abc"), "index 9 out of range"},
      {"upper()", Value::list({Value("a")}), "'upper' does not apply to ['a']"},
      {"__import__('os')", Value("x"), "Unknown operation '__import__'"},
      {"upper().system()", Value("x"), "Unknown operation 'system'"},
      {"upper() + 'x'", Value("x"), "Invalid operation chain 'upper() + 'x'' at position 8"},
      // From the service's configuration: numbers beyond range, growth without end.
      {"[99999999999999999999]", Value("x"),
       "Invalid operation chain '[99999999999999999999]' at position 21"},
      {"[-9223372036854775808:]", Value("abc"), "'abc'"},
      {"replace('a', 'aaaaaaaaaaaaaaaa').replace('a', 'aaaaaaaaaaaaaaaa').replace('a', "
       "'aaaaaaaaaaaaaaaa').replace('a', 'aaaaaaaaaaaaaaaa').replace('a', 'aaaaaaaaaaaaaaaa')"
       ".replace('a', 'aa')",
       Value("a"), "Operation chain result longer than 1048576 bytes"},
      {"replace('b', 'bb')", Value(std::string(2000000, 'a')),
       "'" + std::string(2000000, 'a') + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chain);
    try {
      EXPECT_EQ(inventory::apply_chain(c.chain, c.in).repr(), c.out);
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), c.out);
    }
  }
}

TEST(Inventory, DesktopFixtures) {
  Value inv = inventory::map_inventory(config(), desktop());
  inv = hardwareExtendedInventory(config(), inv);
  ASSERT_TRUE(inv.get("SCANPROPERTIES"));
  // One map from the outermost system node, dmidecode values merged in.
  EXPECT_EQ(inv.get("COMPUTER_SYSTEM")->repr(),
            "[{'name': 'OptiPlex 7010 (0584)', 'vendor': 'Dell Inc.', 'serialNumber': '4ABCD12', "
            "'sku': 'OPTIPLEX 7010', 'dellexpresscode': '4ABCD12', 'serialPrefix': '4abc'}]");
  EXPECT_EQ(inv.get("BASE_BOARD")->repr(), "[{'product': '0GY6Y8', 'serialNumber': '4ABCD12'}]");
  EXPECT_EQ(inv.get("NETWORK_CONTROLLER")->repr(),
            "[{'vendorId': '8086', 'deviceId': '1502', 'name': '82579LM Gigabit Network "
            "Connection (Lewisville)', 'macAddress': 'F8:B1:56:AA:BB:CC', 'description': 'e1000e', "
            "'busAddress': 'PCI:0000:00:19.0'}, {'vendorId': '8086', 'deviceId': '08B1', 'name': "
            "'Wireless 7260', 'macAddress': '', 'description': 'iwlwifi', 'busAddress': "
            "'PCI:0000:03:00.0'}]");
  EXPECT_EQ(inv.get("MEMORY_MODULE")->repr(),
            "[{'capacity': 4294967296, 'deviceLocator': 'DIMM1', 'vendor': 'Samsung'}, "
            "{'capacity': 4294967296, 'deviceLocator': 'DIMM3', 'vendor': 'Hynix'}]");
  EXPECT_EQ(inv.get("USB_DEVICE")->repr(),
            "[{'vendorId': '046D', 'name': 'USB Optical Mouse', 'status': '0x0000, (Bus Powered)', "
            "'power': '100mA'}, {'vendorId': '413C', 'name': 'Dell USB Entry Keyboard', 'status': "
            "'', 'power': ''}]");
  EXPECT_FALSE(inv.get("SOUND_DEVICE"));
}

TEST(Inventory, Sources) {
  Value dmi = inventory::parse_dmidecode(lines_of("desktop-dmidecode.txt"));
  EXPECT_EQ(dmi.get("Base Board Information")->as_list()[0].get("Features")->repr(),
            "['Board is a hosting board', 'Board is replaceable']");
  EXPECT_FALSE(dmi.get("End Of Table"));
  Value pci = inventory::parse_lspci(lines_of("desktop-lspci.txt"));
  EXPECT_EQ(pci.get("03:00.0")->repr(),
            "{'vendorId': '8086', 'deviceId': '08B1', 'subsystemVendorId': '8086', "
            "'subsystemDeviceId': '4070', 'revision': '73'}");
  Value codec =
      inventory::parse_codec({"Codec: Realtek ALC3220", "Address: 0", "Vendor Id: 0x10ec0280",
                              "Subsystem Id: 0x102805a5", "Revision Id: 0x100003"});
  EXPECT_EQ(codec.repr(),
            "{'codec': 'Realtek ALC3220', 'address': '0', 'vendorId': '10EC', 'deviceId': '0280', "
            "'subsystemVendorId': '1028', 'subsystemDeviceId': '05A5', 'revision': '100003'}");
  // Control characters of firmware strings do not break the XML parse.
  EXPECT_EQ(inventory::clean_lshw_xml({"<a>x\x01y\x1b</a>", "<b>\xC2\xBD</b>"}),
            "<a>x.y.</a>\n<b>.</b>");
}

TEST(Inventory, ExtendedWithoutConditionValue) {
  Value inv = Value::map({{"COMPUTER_SYSTEM", Value::list({Value::map({{"vendor", Value("")}})})}});
  inv = hardwareExtendedInventory(config(), inv);
  EXPECT_EQ(inv.get("COMPUTER_SYSTEM")->repr(), "[{'vendor': ''}]");
  EXPECT_EQ(hardwareExtendedInventory(Value::list(), inv).repr(), "{}");
  EXPECT_EQ(hardwareInventory(Value::list()).repr(), "{}");
}

// This machine's lshw and lspci, with dmidecode and lsusb replayed (the VM
// has no DMI table and no USB bus), through the whole audit.
TEST(LoopDiskRealInventory, AuditOfThisMachine) {
  if (!std::getenv("ZORV_ROOT_TESTS")) GTEST_SKIP() << "runs in the root entry";
  if (find_program("lshw", "/usr/bin:/usr/sbin:/bin:/sbin") == std::nullopt ||
      find_program("lspci", "/usr/bin:/usr/sbin:/bin:/sbin") == std::nullopt)
    GTEST_SKIP() << "lshw or lspci missing";
  testing::StubTools stubs;
  stubs.add("dmidecode", "cat '" + data("desktop-dmidecode.txt") + "'");
  stubs.add("lsusb", "cat '" + data("desktop-lsusb.txt") + "'");
  Value records = auditHardware(config(), Value("pc1.example.org"));
  std::map<std::string, int> classes;
  for (const Value& r : records.as_list()) {
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r.as_object()->get("hostId"), Value("pc1.example.org"));
    classes[r.as_object()->get("hardwareClass").str()]++;
  }
  EXPECT_EQ(classes["COMPUTER_SYSTEM"], 1);
  EXPECT_EQ(classes["MEMORY_MODULE"], 2);
  EXPECT_EQ(classes["USB_DEVICE"], 2);
  EXPECT_GE(classes["NETWORK_CONTROLLER"], 1);
  // The virtio network card: its ids from lspci through its businfo.
  bool virtio = false;
  for (const Value& r : records.as_list()) {
    if (r.as_object()->get("hardwareClass") == Value("NETWORK_CONTROLLER") &&
        r.as_object()->get("vendorId") == Value("1AF4"))
      virtio = true;
  }
  EXPECT_TRUE(virtio);
}

}  // namespace
}  // namespace zorv::system
