#include "windows/efi/efi_variables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/errors.h"
#include "foundation/system_paths.h"
#include "foundation/test_support/temp_tree.h"
#include "foundation/text/utf8.h"
#include "windows/internal/binary.h"

namespace zorv::windows {
namespace {

using internal::le_bytes;

constexpr const char* kGlobal = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
constexpr const char* kPartGuid = "0f3a1b2c-1111-2222-3333-444455556666";

std::string u16z(const std::string& s) { return utf8_to_utf16le(s) + std::string(2, '\0'); }
std::string node(int type, int sub, const std::string& body) {
  return std::string{static_cast<char>(type), static_cast<char>(sub)} +
         le_bytes(4 + body.size(), 2) + body;
}
std::string hd_node(int partition, const std::string& guid) {
  return node(4, 1,
              le_bytes(partition, 4) + le_bytes(2048, 8) + le_bytes(204800, 8) +
                  internal::guid_to_windows_bytes(guid) + "\x02\x02");
}
std::string file_node(const std::string& path) { return node(4, 4, u16z(path)); }
std::string end_node() { return node(0x7F, 0xFF, ""); }
std::string load_option(const std::string& label, const std::string& list,
                        const std::string& optional = "", uint32_t attributes = 1) {
  return le_bytes(7, 4) + le_bytes(attributes, 4) + le_bytes(list.size(), 2) + u16z(label) + list +
         optional;
}
std::string pxe_list() {
  return node(2, 1, le_bytes(0x0A0341D0, 4) + le_bytes(0, 4)) +
         node(1, 1, std::string("\x00\x03", 2)) +
         node(3, 11, std::string("\x52\x54\x00\x12\x34\x56", 6) + std::string(26, '\0') + "\x01") +
         node(3, 12, std::string(23, '\0')) + end_node();
}

class EfiVarsTest : public ::testing::Test {
 protected:
  test_support::TempTree tree;
  ScopedSystemPath efivars{SystemPath::kEfiVars, tree.root()};
  std::string var(const std::string& name, const std::string& content) {
    return tree.write(name, content);
  }
  std::string read(const std::string& name) {
    std::ifstream in(tree.path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(EfiVarsTest, ParsesDiskEntriesOnAnyPartition) {
  for (int partition : {1, 2}) {
    SCOPED_TRACE(partition);
    std::string path =
        var("Boot0003-" + std::string(kGlobal),
            load_option("Windows Boot Manager",
                        hd_node(partition, kPartGuid) +
                            file_node("\\EFI\\Microsoft\\Boot\\bootmgfw.efi") + end_node()));
    EFIBootEntry e = EFIBootEntry::from_file(path);
    EXPECT_EQ(e.bootnum, 3);
    EXPECT_EQ(e.guid, kGlobal);
    EXPECT_EQ(e.label, "Windows Boot Manager");
    EXPECT_EQ(e.attributes, 1u);
    EXPECT_EQ(e.optional_data, "");
    ASSERT_EQ(e.file_path_list.size(), 2u);
    const EFIFilePath& hd = e.file_path_list[0];
    EXPECT_EQ(hd.type, 4);
    EXPECT_EQ(hd.sub_type, 1);
    EXPECT_EQ(hd.device_type, partition);
    EXPECT_EQ(hd.status_flag, 0);
    // Filled for every partition number: an ESP is not always partition 1.
    EXPECT_EQ(hd.loader, "\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
    EXPECT_EQ(hd.part_id, kPartGuid);
    EXPECT_EQ(e.file_path_list[1].type, 127);
    EXPECT_EQ(e.file_path_list[1].sub_type, 255);
    EXPECT_FALSE(e.file_path_list[1].loader);
    EXPECT_EQ(e.repr(), "<EFIBootEntry bootnum=3 label='Windows Boot Manager'>");
  }
}

TEST_F(EfiVarsTest, WalksNonDiskEntriesNodeByNode) {
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::pair<int, int>> nodes;
  };
  const Case cases[] = {
      {"pxe", pxe_list(), {{2, 1}, {1, 1}, {3, 11}, {3, 12}, {127, 255}}},
      {"firmware volume",
       node(4, 7, std::string(16, '\x11')) + node(4, 6, std::string(16, '\x22')) + end_node(),
       {{4, 7}, {4, 6}, {127, 255}}},
      {"uri", node(3, 24, "http://192.0.2.1/boot.efi") + end_node(), {{3, 24}, {127, 255}}},
      {"disk without file node", hd_node(1, kPartGuid) + end_node(), {{4, 1}, {127, 255}}},
      {"empty list", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path =
        var("Boot0007-" + std::string(kGlobal), load_option("entry", c.list, "WINDOWS\0xx"));
    EFIBootEntry e = EFIBootEntry::from_file(path);
    ASSERT_EQ(e.file_path_list.size(), c.nodes.size());
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      EXPECT_EQ(e.file_path_list[i].type, c.nodes[i].first);
      EXPECT_EQ(e.file_path_list[i].sub_type, c.nodes[i].second);
    }
    if (std::string_view(c.what) == "pxe") {
      // PCI node: function 0, device 3; no second word in its two data bytes.
      EXPECT_EQ(e.file_path_list[1].device_type, 0x0300);
      EXPECT_EQ(e.file_path_list[1].status_flag, std::nullopt);
      EXPECT_EQ(e.file_path_list[0].status_flag, 0x0A03);
      EXPECT_EQ(e.file_path_list[4].device_type, std::nullopt);
    }
    EXPECT_EQ(e.optional_data, "WINDOWS");
  }
  EFIBootEntry disk = EFIBootEntry::from_file(var(
      "Boot0008-" + std::string(kGlobal), load_option("d", hd_node(1, kPartGuid) + end_node())));
  EXPECT_EQ(disk.file_path_list[0].part_id, kPartGuid);
  EXPECT_FALSE(disk.file_path_list[0].loader);
}

TEST_F(EfiVarsTest, RefusesBrokenLoadOptions) {
  struct Case {
    std::string name;
    std::string content;
    std::string error;
  };
  const std::string g = kGlobal;
  const Case cases[] = {
      {"BootOrder-x", "", "Invalid filename: "},
      {"Boot00G1-x", "", "Invalid filename: "},
      {"Boot0001-" + g, "\x07\0\0\0", "Load option too short: "},
      {"Boot0002-" + g, load_option("x", node(4, 4, "ab")).substr(0, 16),
       "Load option file path list beyond its end: "},
      {"Boot0003-" + g, load_option("x", std::string("\x04\x04\x40\x00", 4)),
       "Invalid device path node at offset 0"},
      {"Boot0004-" + g, load_option("x", std::string("\x04\x04\x02\x00", 4)),
       "Invalid device path node at offset 0"},
      {"Boot0005-" + g, load_option("x", end_node() + "\x7f"),
       "Invalid device path node at offset 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = var(c.name, c.content);
    try {
      (void)EFIBootEntry::from_file(path);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST_F(EfiVarsTest, ManagerReadsAndWritesItsGuidOnly) {
  const std::string other = "11111111-2222-3333-4444-555555555555";
  var("BootCurrent-" + std::string(kGlobal), le_bytes(6, 4) + le_bytes(2, 2));
  var("BootOrder-" + std::string(kGlobal), le_bytes(7, 4) + le_bytes(2, 2) + le_bytes(1, 2));
  var("boot0001-" + std::string(kGlobal), load_option("one", pxe_list()));
  var("Boot0002-" + std::string(kGlobal), load_option("two", hd_node(1, kPartGuid) + end_node()));
  var("Boot000A-" + std::string(kGlobal), load_option("two", end_node()));
  var("Boot0003-" + other, load_option("foreign", end_node()));
  var("BootNext-" + other, le_bytes(7, 4) + le_bytes(3, 2));
  std::filesystem::create_directory(tree.path("Boot0009-" + std::string(kGlobal)));

  EFIBootManager manager;
  EXPECT_EQ(manager.guid(), kGlobal);
  auto entries = manager.get_boot_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].bootnum, 1);
  EXPECT_EQ(entries[1].bootnum, 2);
  EXPECT_EQ(entries[2].bootnum, 10);
  EXPECT_EQ(manager.get_boot_current(), 2);
  EXPECT_EQ(manager.get_boot_order(), (std::vector<int>{2, 1}));
  EXPECT_EQ(manager.get_boot_next(), std::nullopt);

  manager.set_boot_order({int64_t{3}, int64_t{1}});
  EXPECT_EQ(read("BootOrder-" + std::string(kGlobal)), std::string("\x07\0\0\0\x03\0\x01\0", 8));
  // A label names the highest entry of that label.
  manager.set_boot_order({std::string("two"), int64_t{1}});
  EXPECT_EQ(manager.get_boot_order(), (std::vector<int>{10, 1}));
  EXPECT_THROW(manager.set_boot_order({int64_t{5}, std::string("missing")}), KeyError);
  EXPECT_EQ(manager.get_boot_order(), (std::vector<int>{10, 1}));
  EXPECT_THROW(manager.set_boot_order({int64_t{70000}}), ValueError);

  manager.set_boot_next(5);
  EXPECT_EQ(read("BootNext-" + std::string(kGlobal)), std::string("\x07\0\0\0\x05\0", 6));
  EXPECT_EQ(manager.get_boot_next(), 5);
  manager.set_boot_next(std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(tree.path("BootNext-" + std::string(kGlobal))));
  EXPECT_TRUE(std::filesystem::exists(tree.path("BootNext-" + other)));
  EXPECT_EQ(manager.get_boot_next(), std::nullopt);
  manager.unset_boot_next();
}

TEST_F(EfiVarsTest, ManagerFallsBackToBootOrderAndFailsWithoutEither) {
  try {
    EFIBootManager manager;
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed to get BootCurrent and BootOrder var");
  }
  var("BootOrder-" + std::string(kGlobal), le_bytes(7, 4));
  EFIBootManager manager;
  EXPECT_EQ(manager.guid(), kGlobal);
  EXPECT_TRUE(manager.get_boot_order().empty());
  try {
    (void)manager.get_boot_current();
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Failed to get BootCurrent var");
  }
}

TEST_F(EfiVarsTest, CleanupRemovesCrashRecordsOnly) {
  var("dump-type0-1-1-1700000000-C-cfc8fc79-be2e-4ddc-97f0-9f98bfe298a0", "x");
  var("dump-type0-2-1-1700000000-C-cfc8fc79-be2e-4ddc-97f0-9f98bfe298a0", "x");
  var("BootOrder-" + std::string(kGlobal), le_bytes(7, 4));
  cleanup_efi_nvram();
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tree.root()))
    left.push_back(e.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"BootOrder-" + std::string(kGlobal)}));
}

TEST(EfiMissingTest, EveryDirectoryOperationNamesTheMissingPath) {
  ScopedSystemPath efivars(SystemPath::kEfiVars, "/nonexistent/efivars");
  try {
    cleanup_efi_nvram();
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "EFI variables filesystem not found at /nonexistent/efivars");
  }
  try {
    EFIBootManager manager;
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "EFI variables filesystem not found at /nonexistent/efivars");
  }
}

}  // namespace
}  // namespace zorv::windows
