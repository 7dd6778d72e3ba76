#include "system/win/version_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace zorv::system::win {
namespace {

// A VS_VERSIONINFO node as resource compilers write it: length, value
// length, type, UTF-16 key, padding, value, padding, children.
std::string node(const std::u16string& key, const std::string& value, bool text,
                 const std::vector<std::string>& kids) {
  std::string b(6, '\0');
  for (char16_t c : key + u'\0') {
    b += static_cast<char>(c & 0xFF);
    b += static_cast<char>(c >> 8);
  }
  while (b.size() % 4) b += '\0';
  b += value;
  while (b.size() % 4) b += '\0';
  for (const auto& k : kids) {
    b += k;
    while (b.size() % 4) b += '\0';
  }
  size_t units = text ? value.size() / 2 : value.size();
  b[0] = static_cast<char>(b.size() & 0xFF);
  b[1] = static_cast<char>(b.size() >> 8);
  b[2] = static_cast<char>(units & 0xFF);
  b[3] = static_cast<char>(units >> 8);
  b[4] = text ? 1 : 0;
  return b;
}

std::string text16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s + u'\0') {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

std::string sample_block() {
  auto entry = [](const std::u16string& k, const std::u16string& v) {
    return node(k, text16(v), true, {});
  };
  std::string table1 = node(u"040904b0", "", true,
                            {entry(u"CompanyName", u"Zorv Ltd"), entry(u"FileVersion", u"1.2.3"),
                             entry(u"X-Custom", u"caf\u00e9 \U0001F600")});
  std::string table2 = node(u"040704b0", "", true, {entry(u"FileVersion", u"1.2.4")});
  std::string strings = node(u"StringFileInfo", "", true, {table1, table2});
  std::string vars = node(u"VarFileInfo", "", true,
                          {node(u"Translation", std::string("\x09\x04\xb0\x04", 4), false, {})});
  return node(u"VS_VERSION_INFO", std::string(52, '\x01'), false, {strings, vars});
}

TEST(WinVersionInfoTest, EveryEntryOfEveryTableOverTheTwelvePresetKeys) {
  auto info = version_strings(sample_block());
  EXPECT_EQ(info.size(), 13u);
  EXPECT_EQ(info["CompanyName"], "Zorv Ltd");
  EXPECT_EQ(info["FileVersion"], "1.2.4");
  EXPECT_EQ(info["X-Custom"], "caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(info["ProductName"], "");
}

TEST(WinVersionInfoTest, MalformedBlocksNeverReadPastTheirEnd) {
  EXPECT_EQ(version_strings("").size(), 12u);
  EXPECT_EQ(version_strings("not a version block at all").size(), 12u);
  std::string block = sample_block();
  // Every truncation, and lengths that lie, give the preset keys at least.
  for (size_t n = 0; n < block.size(); ++n) {
    EXPECT_GE(version_strings(std::string_view(block).substr(0, n)).size(), 12u) << n;
  }
  for (size_t at = 0; at + 1 < block.size(); at += 7) {
    std::string bad = block;
    bad[at] = '\xFF';
    bad[at + 1] = '\x7F';
    EXPECT_GE(version_strings(bad).size(), 12u) << at;
  }
}

}  // namespace
}  // namespace zorv::system::win
