#include "windows/bcd/bcd.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/errors.h"
#include "foundation/test_support/temp_tree.h"
#include "foundation/text/utf8.h"
#include "windows/internal/binary.h"

namespace zorv::windows {
namespace {

constexpr const char* kBootMgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
constexpr const char* kLoader = "{3e8099ed-0999-11ec-9af5-2651b2ea4a87}";

class BcdTest : public ::testing::Test {
 protected:
  test_support::TempTree tree;
  std::string store = tree.path("BCD");
  BCD bcd{store, true};

  std::vector<std::string> ids(const std::vector<Hive::Node>& nodes) {
    std::vector<std::string> out;
    for (auto n : nodes) out.push_back(bcd.hive().node_name(n));
    return out;
  }
  std::string element(const std::string& object, const std::string& id) {
    Hive::Node n = bcd.get_node_by_path("\\Objects\\" + object + "\\Elements\\" + id);
    return bcd.hive().value_value(bcd.hive().node_values(n).at(0));
  }
};

TEST_F(BcdTest, TemplateListsBootManagerAndDefaultLoader) {
  auto entries = bcd.get_boot_entries();
  ASSERT_EQ(entries.size(), 2u);
  const Map& loader = entries[0].as_map();
  EXPECT_EQ(loader.at("identifier"), Value(kLoader));
  EXPECT_EQ(loader.at("friendly_name"), Value());
  EXPECT_EQ(loader.at("default"), Value(true));
  EXPECT_EQ(loader.at("description"), Value("Windows"));
  EXPECT_EQ(loader.at("locale"), Value("en-US"));
  EXPECT_EQ(loader.at("path"), Value("\\windows\\system32\\winload.exe"));
  EXPECT_EQ(loader.at("systemroot"), Value("\\windows"));
  EXPECT_EQ(loader.at("osdevice").as_map().at("device_type"), Value("partition"));
  EXPECT_FALSE(loader.contains("inherit"));
  const Map& manager = entries[1].as_map();
  EXPECT_EQ(manager.at("identifier"), Value(kBootMgr));
  EXPECT_EQ(manager.at("friendly_name"), Value("{bootmgr}"));
  EXPECT_EQ(manager.at("default"), Value(false));
  EXPECT_EQ(manager.at("description"), Value("Windows Boot Manager"));
  EXPECT_EQ(manager.at("locale"), Value("de-DE"));
  EXPECT_EQ(bcd.get_default_boot_entry_guid(), kLoader);

  struct Case {
    std::vector<std::string> filter;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"{default}"}, {kLoader}},     {{"Windows Boot Manager"}, {kBootMgr}},
      {{"{bootmgr}"}, {kBootMgr}},    {{kLoader}, {kLoader}},
      {{"{BOOTMGR}", "windows"}, {}}, {{}, {kLoader, kBootMgr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.empty() ? "" : c.filter[0]);
    EXPECT_EQ(ids(bcd.get_application_object_node_ids(c.filter)), c.want);
  }
  EXPECT_EQ(bcd.get_boot_entry_by_id(kBootMgr).as_map().at("locale"), Value("de-DE"));
  try {
    (void)bcd.get_boot_entry_by_id("{bootmgr}");
    ADD_FAILURE();
  } catch (const KeyError& e) {
    EXPECT_EQ(e.message(), "Entry with identifier '{bootmgr}' not found");
  }
}

TEST_F(BcdTest, DecodesTypesAndFormatsValues) {
  Value manager = BCD::decode_object_type(0x10100002);
  EXPECT_EQ(manager, Value::map({{"object_type_raw", 1},
                                 {"object_type", "application object"},
                                 {"image_type_raw", 1},
                                 {"image_type", "firmware application"},
                                 {"application_type_raw", 2},
                                 {"application_type", "bootmgr"}}));
  EXPECT_EQ(BCD::decode_object_type(0x20200003),
            Value::map({{"object_type_raw", 2},
                        {"object_type", "inherit object"},
                        {"inherit_type_raw", 2},
                        {"inherit_type", "inheritable by application objects"}}));
  EXPECT_EQ(BCD::decode_object_type(0x30000000),
            Value::map({{"object_type_raw", 3}, {"object_type", "device object"}}));
  EXPECT_EQ(BCD::decode_object_type(0x1020000b).as_map().at("application_type"), Value("unknown"));

  Hive& h = bcd.hive();
  auto value_of = [&](const std::string& path) {
    return h.node_values(bcd.get_node_by_path(path)).at(0);
  };
  std::string objects = std::string("\\Objects\\") + kBootMgr;
  EXPECT_EQ(bcd.format_value(value_of(objects + "\\Elements\\25000004")),
            "\"Element\"=hex(3):1e,00,00,00,00,00,00,00");
  EXPECT_EQ(bcd.format_value(value_of(objects + "\\Description"), false),
            "dword:0x10100002 (269484034)");
  EXPECT_EQ(bcd.format_value(value_of(objects + "\\Elements\\12000004")),
            "\"Element\"=\"Windows Boot Manager\"");
  EXPECT_EQ(bcd.format_value(value_of(objects + "\\Elements\\14000006"), false).substr(0, 20),
            "hex(7):7b,00,37,00,6");
  EXPECT_EQ(bcd.get_value(value_of(objects + "\\Description")), Value(0x10100002));
  EXPECT_EQ(bcd.get_value(value_of(objects + "\\Elements\\12000005")), Value("de-DE"));
  EXPECT_EQ(bcd.get_value(value_of(objects + "\\Elements\\26000005")), Value::bytes("\x01"));
  try {
    (void)bcd.get_node_by_path("\\Objects\\{nothing}\\Elements");
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Node not found: {nothing}");
  }
}

TEST_F(BcdTest, WritesDeviceDataAtTheOffsetsWindowsReads) {
  bcd.update_device_info(Value("partition"), Value(0x12345678), 1048576, std::nullopt, std::nullopt,
                         std::nullopt, std::vector<std::string>{"{default}"});
  std::string data = element(kLoader, "11000001");
  ASSERT_EQ(data.size(), 88u);
  EXPECT_EQ(data[16], 6);
  EXPECT_EQ(data.substr(32, 16), std::string("\x00\x00\x10\x00", 4) + std::string(12, '\0'));
  EXPECT_EQ(data[52], 1);
  EXPECT_EQ(data.substr(56, 16), std::string("\x78\x56\x34\x12", 4) + std::string(12, '\0'));
  Value decoded = BCD::decode_device_data(data);
  EXPECT_EQ(decoded.as_map().at("disk_id"), Value(305419896));
  EXPECT_EQ(decoded.as_map().at("partition_offset"), Value(1048576));
  EXPECT_FALSE(decoded.as_map().contains("partition_id"));
  // The boot manager was not selected.
  EXPECT_EQ(element(kBootMgr, "11000001")[52], 1);
  EXPECT_EQ(element(kBootMgr, "11000001").substr(56, 4), std::string(4, '\0'));

  const std::string disk = "5f3c2a10-0000-4000-8000-00000000abcd";
  const std::string part = "{0f3a1b2c-1111-2222-3333-444455556666}";
  bcd.update_device_info(Value(), Value(disk), std::nullopt, part,
                         std::string("\\sources\\boot.wim"), std::nullopt, std::nullopt);
  for (const char* id : {"11000001", "21000001"}) {
    SCOPED_TRACE(id);
    data = element(kLoader, id);
    ASSERT_EQ(data.size(), 140u + 2 * 18);
    EXPECT_EQ(data.substr(0, 16), std::string(16, '\x01'));
    EXPECT_EQ(internal::read_u32(data, 16 + 4 * 2), 160u);
    EXPECT_EQ(data[52 + 52], 0);
    decoded = BCD::decode_device_data(data);
    EXPECT_EQ(decoded.as_map().at("options_id"), Value("01010101-0101-0101-0101-010101010101"));
    EXPECT_EQ(decoded.as_map().at("disk_id"), Value(disk));
    EXPECT_EQ(decoded.as_map().at("partition_id"), Value("0f3a1b2c-1111-2222-3333-444455556666"));
    EXPECT_EQ(decoded.as_map().at("ramdisk_path"), Value("\\sources\\boot.wim"));
  }
  EXPECT_EQ(BCD::get_device_info_offset(data), 52);
  try {
    bcd.update_device_info(Value("floppy"), Value(), std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid device type 'floppy'");
  }

  std::string printed = bcd.boot_entries_text();
  EXPECT_NE(printed.find("device: ramdisk=[" + disk +
                         ":0f3a1b2c-1111-2222-3333-444455556666]"
                         "\\\\sources\\boot.wim,{01010101-0101-0101-0101-010101010101}\n"),
            std::string::npos)
      << printed;

  // Committed: a second handle sees the change.
  BCD again(store);
  EXPECT_EQ(again.get_boot_entry_by_id(kLoader).as_map().at("device").as_map().at("disk_id"),
            Value(disk));
}

TEST_F(BcdTest, UpdatesAndDeletesSelectedEntries) {
  bcd.update_boot_entry(std::nullopt, std::nullopt, std::string("X"), std::nullopt, std::nullopt,
                        true, std::nullopt);
  for (const auto& e : bcd.get_boot_entries()) {
    EXPECT_EQ(e.as_map().at("description"), Value("X"));
    EXPECT_EQ(e.as_map().at("testsigning"), Value(true));
  }
  EXPECT_EQ(element(kLoader, "12000004"), utf8_to_utf16le("X"));
  bcd.update_boot_entry(std::string("{default}"), std::string("\\w\\l.efi"), std::nullopt,
                        std::string("fr-FR"), std::string("\\win"), false, true);
  Value loader = bcd.get_boot_entry_by_id(kLoader);
  EXPECT_EQ(loader.as_map().at("path"), Value("\\w\\l.efi"));
  EXPECT_EQ(loader.as_map().at("systemroot"), Value("\\win"));
  EXPECT_EQ(loader.as_map().at("testsigning"), Value(false));
  EXPECT_EQ(loader.as_map().at("bootlog"), Value(true));
  EXPECT_FALSE(bcd.get_boot_entry_by_id(kBootMgr).as_map().contains("bootlog"));

  bcd.delete_boot_entry(std::string("{default}"));
  EXPECT_EQ(bcd.get_boot_entries().size(), 1u);
  bcd.delete_boot_entry(std::nullopt);
  // Without an entry every application object goes, the boot manager too.
  try {
    (void)bcd.get_boot_entries();
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), (std::string("Node not found: ") + kBootMgr).c_str());
  }
}

TEST_F(BcdTest, PrintsTheKeyTree) {
  std::string tree = bcd.tree_text(std::nullopt);
  EXPECT_EQ(tree.substr(0, 4), "[\\]\n");
  EXPECT_NE(
      tree.find(
          "[\\\\Description]\n\"KeyName\"=\"BCD00000000\"\n\"System\"=dword:0x00000001 (1)\n"),
      std::string::npos)
      << tree.substr(0, 400);
  EXPECT_NE(tree.find(std::string("[\\\\Objects\\") + kBootMgr +
                      "\\Elements\\25000004]\n"
                      "\"Element\"=hex(3):1e,00,00,00,00,00,00,00\n\n"),
            std::string::npos);
  std::string sub = bcd.tree_text(std::string("Objects\\{5189b25c-5558-4bf2-bca4-289b11bd29e2}"));
  EXPECT_EQ(sub,
            "[\\Objects\\{5189b25c-5558-4bf2-bca4-289b11bd29e2}]\n\n"
            "[\\\\Objects\\{5189b25c-5558-4bf2-bca4-289b11bd29e2}\\Description]\n"
            "\"Type\"=dword:0x20100000 (537919488)\n\n"
            "[\\\\Objects\\{5189b25c-5558-4bf2-bca4-289b11bd29e2}\\Elements]\n\n");
}

// The template hive with some bytes changed, as a damaged or crafted store
// would hold them.
class DamagedStoreTest : public ::testing::Test {
 protected:
  std::string hive = bcd_template_bytes();
  test_support::TempTree tree;

  // The offsets of the cells in use in the hive's bins (each at its size
  // word, which is negative for a cell in use) that hold `signature`.
  std::vector<size_t> cells(const std::string& signature) const {
    std::vector<size_t> out;
    for (size_t bin = 4096; bin + 32 <= hive.size() && hive.compare(bin, 4, "hbin") == 0;) {
      const size_t bin_size = internal::read_u32(hive, bin + 8);
      for (size_t at = bin + 32; at + 6 <= bin + bin_size;) {
        const int32_t size = static_cast<int32_t>(internal::read_u32(hive, at));
        if (size == 0) break;
        if (size < 0 && hive.compare(at + 4, 2, signature) == 0) out.push_back(at);
        at += static_cast<size_t>(size < 0 ? -static_cast<int64_t>(size) : size);
      }
      bin += bin_size;
    }
    return out;
  }
  std::string tree_text() {
    BCD bcd(tree.write("BCD", hive));
    return bcd.tree_text(std::nullopt);
  }
};

TEST_F(DamagedStoreTest, ValueTypesTheFormatDoesNotKnowAreRefused) {
  ASSERT_FALSE(cells("vk").empty());
  const size_t vk = cells("vk").front() + 4;
  for (uint32_t type : {12u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
    SCOPED_TRACE(type);
    hive.replace(vk + 12, 4, internal::le_bytes(type, 4));
    try {
      (void)tree_text();
      ADD_FAILURE();
    } catch (const OSError& e) {
      EXPECT_EQ(e.error_number(), EINVAL);
      EXPECT_EQ(e.message(), fmt::format("Unknown value type {} in {}", type, tree.path("BCD")));
    }
  }
  hive.replace(vk + 12, 4, internal::le_bytes(11, 4));  // REG_QWORD, the last known type
  EXPECT_NE(tree_text().find(":"), std::string::npos);
}

TEST_F(DamagedStoreTest, KeyListedBelowItselfIsRefused) {
  // One subkey list entry of a key below the root now names the root.
  const uint32_t root = internal::read_u32(hive, 36);
  bool changed = false;
  for (size_t cell : cells("lh")) {
    if (internal::read_u32(hive, cell + 8) == root) continue;
    hive.replace(cell + 8, 4, internal::le_bytes(root, 4));
    changed = true;
    break;
  }
  ASSERT_TRUE(changed);
  try {
    (void)tree_text();
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), EINVAL);
    // The root, met again as a child of itself.
    EXPECT_EQ(e.message(), "Key loop in " + tree.path("BCD") + " at \\\\NewStoreRoot");
  }
}

TEST(BcdOpenTest, MissingStoreIsFileNotFound) {
  try {
    BCD bcd("/nonexistent/BCD");
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.message(), "BCD not found: /nonexistent/BCD");
  }
}

}  // namespace
}  // namespace zorv::windows
