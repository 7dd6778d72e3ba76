#include "windows/legacy/legacy_files.h"

#include <gtest/gtest.h>
extern "C" {
#include <pci/pci.h>
}

#include <cstdarg>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/errors.h"

namespace zorv::windows {
namespace {

constexpr const char* kPciIds = "/usr/share/misc/pci.ids";

void pci_message(char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void pci_quiet(char*, ...) {}

class LibPci {
 public:
  explicit LibPci(const char* path) : access_(pci_alloc()) {
    pci_set_name_list_path(access_, const_cast<char*>(path), 0);
    // Handlers pci_init would set; the lookups need no device access.
    access_->warning = access_->error = pci_message;
    access_->debug = pci_quiet;
  }
  ~LibPci() { pci_cleanup(access_); }
  std::string lookup(int flags, int a, int b = 0, int c = 0, int d = 0) {
    char buf[1024];
    const char* r = pci_lookup_name(access_, buf, sizeof buf,
                                    flags | PCI_LOOKUP_NO_NUMBERS | PCI_LOOKUP_NO_HWDB, a, b, c, d);
    return r ? r : "<none>";
  }

 private:
  pci_access* access_;
};

std::string hex4(uint32_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v & 0xFFFF);
  return buf;
}

// Every vendor, device and subsystem name of the real database equals what
// libpci answers from the same file, and no entry is lost: the entry counts
// equal those of a plain line count of the file's id part.
TEST(PciidsFileTest, EveryEntryAgreesWithLibpci) {
  PciidsFile file{Value(kPciIds)};
  ASSERT_EQ(file.getVendor(Value("8086")), "Intel Corporation");
  LibPci pci(kPciIds);
  size_t mismatches = 0;
  auto expect = [&](const std::string& ours, const std::string& theirs, const std::string& what) {
    if (ours != theirs && ++mismatches <= 10)
      ADD_FAILURE() << what << ": '" << ours << "' != '" << theirs << "'";
  };
  for (const auto& [v, name] : file.vendors())
    expect(std::string(name), pci.lookup(PCI_LOOKUP_VENDOR, v), hex4(v));
  for (const auto& [key, name] : file.devices())
    expect(std::string(name), pci.lookup(PCI_LOOKUP_DEVICE, key >> 16, key & 0xFFFF),
           hex4(key >> 16) + ":" + hex4(key));
  // libpci answers no subsystem of a device 0000 (it looks them up only for
  // non-zero ids); those few are checked against the file's text below.
  std::map<uint64_t, std::string> device_zero;
  for (const auto& [key, name] : file.subDevices()) {
    if (((key >> 32) & 0xFFFF) == 0) {
      device_zero.emplace(key, std::string(name));
      continue;
    }
    expect(std::string(name),
           pci.lookup(PCI_LOOKUP_SUBSYSTEM | PCI_LOOKUP_DEVICE, key >> 48, (key >> 32) & 0xFFFF,
                      (key >> 16) & 0xFFFF, key & 0xFFFF),
           hex4(key >> 48) + ":" + hex4(key >> 32) + " " + hex4(key >> 16) + ":" + hex4(key));
  }
  EXPECT_EQ(mismatches, 0u);

  std::ifstream in(kPciIds);
  std::string line;
  size_t vendors = 0, devices = 0, subs = 0;
  std::string vendor, device;
  std::map<uint64_t, std::string> device_zero_text;
  while (std::getline(in, line)) {
    if (line.rfind("C ", 0) == 0) break;
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("\t\t", 0) == 0) {
      ++subs;
      if (device == "0000") {
        uint64_t key = (std::stoull(vendor, nullptr, 16) << 48) |
                       (std::stoull(line.substr(2, 4), nullptr, 16) << 16) |
                       std::stoull(line.substr(7, 4), nullptr, 16);
        device_zero_text[key] = line.substr(13);
      }
    } else if (line[0] == '\t') {
      ++devices;
      device = line.substr(1, 4);
    } else {
      ++vendors;
      vendor = line.substr(0, 4);
      device.clear();
    }
  }
  EXPECT_EQ(device_zero, device_zero_text);
  EXPECT_EQ(device_zero.size(), 6u);
  EXPECT_EQ(file.vendors().size(), vendors);
  EXPECT_EQ(file.devices().size(), devices);
  EXPECT_EQ(file.subDevices().size(), subs);
  // Names holding "#", ";" and brackets are whole.
  EXPECT_EQ(file.getVendor(Value("1002")), "Advanced Micro Devices, Inc. [AMD/ATI]");
}

TEST(PciidsFileTest, QueriesCoerceIds) {
  PciidsFile file{Value(kPciIds)};
  EXPECT_EQ(file.getDevice(Value("8086"), Value("10d3")), "82574L Gigabit Network Connection");
  EXPECT_EQ(file.getSubDevice(Value("8086"), Value("10d3"), Value("8086"), Value("a01f")),
            "Gigabit CT Desktop Adapter");
  EXPECT_EQ(file.getVendor(Value("ffee")), std::nullopt);
  try {
    file.getVendor(Value("80g6"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Bad hardware vendor id '80G6'");
  }
}

TEST(Cp1250Test, EncodesTheCodePageAndRefusesTheRest) {
  const std::string text = "Łódź Škoda – €";
  EXPECT_EQ(decode_cp1250(encode_cp1250(text)), text);
  EXPECT_EQ(encode_cp1250("€"), "\x80");
  EXPECT_THROW(encode_cp1250("日本"), ValueError);
  EXPECT_THROW(encode_cp1250("\xEF\xBF\xBD"), ValueError);  // U+FFFD
  // A lead byte without its continuation is no character (the next byte is
  // not swallowed into one).
  for (const char* bad : {"\xC3"
                          "A",
                          "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80"}) {
    SCOPED_TRACE(bad);
    try {
      (void)encode_cp1250(bad);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-8 text at byte 0");
    }
  }
}

TEST(SectionHeaderTest, OnlyLinesStartingWithABracket) {
  EXPECT_EQ(section_header("  [ Strings ] ; x"), "Strings ");
  EXPECT_EQ(section_header("HKCR,x,,2,\"[ViewFolder(1)]\""), std::nullopt);
  EXPECT_EQ(section_header("[open"), std::nullopt);
}

}  // namespace
}  // namespace zorv::windows
