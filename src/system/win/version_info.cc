#include "system/win/version_info.h"

#include <cstdint>
#include <optional>

#include "foundation/text/utf8.h"
#include "system/win/output.h"

namespace zorv::system::win {

namespace {

constexpr const char* kVersionKeys[] = {"CompanyName",     "SpecialBuild",    "Comments",
                                        "FileDescription", "FileVersion",     "InternalName",
                                        "LegalCopyright",  "LegalTrademarks", "OriginalFilename",
                                        "PrivateBuild",    "ProductName",     "ProductVersion"};

uint16_t word_at(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                               (static_cast<unsigned char>(b[at + 1]) << 8));
}

size_t align4(size_t at) { return (at + 3) & ~size_t{3}; }

// UTF-16LE code units [at, at + 2 * units) to UTF-8, stopping at a NUL.
std::string utf16(std::string_view b, size_t at, size_t units) {
  if (at >= b.size()) return {};
  std::string_view data = b.substr(at, 2 * units);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    if (word_at(data, i) == 0) {
      data = data.substr(0, i);
      break;
    }
  }
  return utf16le_to_utf8(data);
}

// One node of the block: its key, where its value and children lie.
struct Node {
  std::string key;
  size_t value_at = 0;
  size_t value_units = 0;  // characters for text values, bytes for binary
  bool text = false;
  size_t children_at = 0;
  size_t end = 0;
};

std::optional<Node> node_at(std::string_view b, size_t at, size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  size_t length = word_at(b, at);
  if (length < 6 || at + length > limit) return std::nullopt;
  Node n;
  n.end = at + length;
  n.value_units = word_at(b, at + 2);
  n.text = word_at(b, at + 4) == 1;
  size_t key_at = at + 6;
  size_t k = key_at;
  while (k + 1 < n.end && word_at(b, k) != 0) k += 2;
  if (k + 1 >= n.end) return std::nullopt;
  n.key = utf16(b, key_at, (k - key_at) / 2);
  n.value_at = align4(k + 2);
  size_t value_bytes = n.text ? 2 * n.value_units : n.value_units;
  if (n.value_at + value_bytes > n.end) {
    n.value_units = 0;
    value_bytes = 0;
    n.value_at = std::min(n.value_at, n.end);
  }
  n.children_at = align4(n.value_at + value_bytes);
  return n;
}

// Calls `visit` for every child node of `parent`.
template <typename Visit>
void children(std::string_view b, const Node& parent, Visit visit) {
  size_t at = parent.children_at;
  while (at < parent.end) {
    auto child = node_at(b, at, parent.end);
    if (!child) return;
    visit(*child);
    size_t next = align4(child->end);
    if (next <= at) return;
    at = next;
  }
}

}  // namespace

std::map<std::string, std::string> version_strings(std::string_view block) {
  std::map<std::string, std::string> info;
  for (const char* key : kVersionKeys) info[key] = "";
  auto root = node_at(block, 0, block.size());
  if (!root || root->key != "VS_VERSION_INFO") return info;
  children(block, *root, [&](const Node& file_info) {
    if (file_info.key != "StringFileInfo") return;
    children(block, file_info, [&](const Node& table) {
      children(block, table, [&](const Node& entry) {
        // Text values count characters; some writers count bytes instead,
        // and utf16() stops at the terminating NUL either way.
        size_t units = entry.text ? entry.value_units : entry.value_units / 2;
        info[entry.key] = utf16(block, entry.value_at, units);
      });
    });
  });
  return info;
}

}  // namespace zorv::system::win
