// Generates bcd/bcd_template_data.cc, the built-in template store of the BCD
// editor: an empty hive (make_empty_hive) filled through hivex with the keys
// and values below, committed, gzip-compressed and written as base64 text.
// Run after changing the content:
//   build/src/windows/bcd_template_generator src/windows/bcd/bcd_template_data.cc
//
// Every key of the store shares one security descriptor:
//   SDDL  O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)
// owner BUILTIN\Administrators, group SYSTEM, a protected DACL granting full
// control (KEY_ALL_ACCESS) to SYSTEM and to BUILTIN\Administrators only,
// inherited by sub-keys. Nobody else may read or change the boot
// configuration once Windows mounts the store.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/coding/compression.h"
#include "foundation/common/temp_dir.h"
#include "foundation/text/utf8.h"
#include "windows/bcd/hive.h"
#include "windows/internal/binary.h"

namespace {

using zorv::utf8_to_utf16le;
using zorv::windows::Hive;
using zorv::windows::internal::le_bytes;

constexpr int kRegSz = 1, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

// A SID of the NT authority (5) with the given sub-authorities.
std::string nt_sid(std::vector<uint32_t> sub) {
  std::string sid = {1, static_cast<char>(sub.size()), 0, 0, 0, 0, 0, 5};
  for (uint32_t s : sub) sid += le_bytes(s, 4);
  return sid;
}

// The self-relative descriptor of the SDDL in the file comment.
std::string security_descriptor() {
  const std::string system = nt_sid({18});       // S-1-5-18
  const std::string admins = nt_sid({32, 544});  // S-1-5-32-544
  auto ace = [](const std::string& sid) {
    const uint32_t kKeyAllAccess = 0xF003F;
    // ACCESS_ALLOWED_ACE_TYPE, CONTAINER_INHERIT_ACE
    return std::string{0, 2} + le_bytes(8 + sid.size(), 2) + le_bytes(kKeyAllAccess, 4) + sid;
  };
  std::string aces = ace(system) + ace(admins);
  std::string dacl =
      std::string{2, 0} + le_bytes(8 + aces.size(), 2) + le_bytes(2, 2) + le_bytes(0, 2) + aces;
  const uint32_t dacl_at = 20, owner_at = dacl_at + dacl.size(),
                 group_at = owner_at + admins.size();
  // SE_SELF_RELATIVE | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_PRESENT
  std::string sd = std::string{1, 0} + le_bytes(0x8000 | 0x1000 | 0x0400 | 0x0004, 2) +
                   le_bytes(owner_at, 4) + le_bytes(group_at, 4) + le_bytes(0, 4) +
                   le_bytes(dacl_at, 4);
  return sd + dacl + admins + system;
}

std::string sz(const std::string& text, bool nul = true) {
  return utf8_to_utf16le(text) + (nul ? std::string(2, '\0') : "");
}

std::string multi_sz(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += sz(item);
  return out + std::string(2, '\0');
}

std::string qword(uint64_t v) { return le_bytes(v, 8); }

// An 88-byte device element of kind "partition" without options header.
std::string partition_device(uint64_t start = 0, uint32_t signature = 0) {
  std::string d(88, '\0');
  d[16] = 6;
  d.replace(32, 8, le_bytes(start, 8));
  d[52] = 1;
  d.replace(56, 4, le_bytes(signature, 4));
  return d;
}

struct Element {
  std::string id;
  int type;
  std::string data;
};

struct Object {
  std::string id;
  uint32_t type;
  std::vector<Element> elements;
};

std::vector<Object> template_objects() {
  const std::string loader = "{3e8099ed-0999-11ec-9af5-2651b2ea4a87}";
  const std::string resume = "{3e8099ec-0999-11ec-9af5-2651b2ea4a87}";
  const std::string globals = "{7ea2e1ac-2e61-4728-aaa3-896d9d0a9f0e}";
  return {
      {"{9dea862c-5cdd-4e70-acc1-f32b344d4795}",
       0x10100002,
       {{"11000001", kRegBinary, partition_device()},
        {"12000004", kRegSz, sz("Windows Boot Manager")},
        {"12000005", kRegSz, sz("de-DE")},
        {"14000006", kRegMultiSz, multi_sz({globals})},
        {"23000003", kRegSz, sz(loader)},
        {"23000006", kRegSz, sz(resume)},
        {"24000001", kRegMultiSz, multi_sz({loader})},
        {"24000010", kRegMultiSz, multi_sz({"{b2721d73-1db4-4c62-bf78-c548a880142d}"})},
        {"25000004", kRegBinary, qword(30)},
        {"26000005", kRegBinary, std::string(1, '\x01')},
        {"26000025", kRegBinary, std::string(1, '\x01')}}},
      {loader,
       0x10200003,
       {{"11000001", kRegBinary, partition_device()},
        {"12000002", kRegSz, sz("\\windows\\system32\\winload.exe")},
        {"12000004", kRegSz, sz("Windows", false)},
        {"12000005", kRegSz, sz("en-US", false)},
        {"14000006", kRegMultiSz, multi_sz({"{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}"})},
        {"17000077", kRegBinary, qword(0x15000075)},
        {"21000001", kRegBinary, partition_device()},
        {"22000002", kRegSz, sz("\\windows")},
        {"23000003", kRegSz, sz(resume)},
        {"25000020", kRegBinary, qword(0)},
        {"250000c2", kRegBinary, qword(1)}}},
      {"{3e8099eb-0999-11ec-9af5-2651b2ea4a87}",
       0x30000000,
       {{"12000004", kRegSz, sz("Windows Recovery")},
        {"31000003", kRegBinary, partition_device(0x1F500000, 0xE82386DD)},
        {"32000004", kRegSz, sz("\\Recovery\\WindowsRE\\boot.sdi")}}},
      {globals,
       0x20100000,
       {{"14000006", kRegMultiSz,
         multi_sz({"{4636856e-540f-4170-a130-a84776f4c654}",
                   "{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}",
                   "{5189b25c-5558-4bf2-bca4-289b11bd29e2}"})}}},
      {"{6efb52bf-1766-41db-a6b3-0ee5eff72bd7}",
       0x20200003,
       {{"14000006", kRegMultiSz, multi_sz({globals, "{7ff607e0-4395-11db-b0de-0800200c9a66}"})}}},
      {"{7ff607e0-4395-11db-b0de-0800200c9a66}",
       0x20200003,
       {{"250000f3", kRegBinary, qword(0)},
        {"250000f4", kRegBinary, qword(1)},
        {"250000f5", kRegBinary, qword(115200)}}},
      {"{4636856e-540f-4170-a130-a84776f4c654}", 0x20100000, {{"15000011", kRegBinary, qword(4)}}},
      {"{0ce4991b-e6b3-4b16-b23c-5e0d9250e5d9}",
       0x20100000,
       {{"16000020", kRegBinary, std::string(1, '\0')}}},
      {"{5189b25c-5558-4bf2-bca4-289b11bd29e2}", 0x20100000, {}},
      {"{1afa9c49-16ab-4a5c-901b-212802da9460}",
       0x20200004,
       {{"14000006", kRegMultiSz, multi_sz({globals})}}},
  };
}

std::string base64(const std::string& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh store is a 4,096-byte base block and 32,768 bytes of bins, the size
// tools that check a store expect. hivex appends a 4,096-byte bin whenever the
// last one is full and never fills free space further back, so the committed
// hive is smaller; one bin holding a single free cell makes up the rest, and
// the base block's bin size and checksum follow.
std::string pad_bins(std::string hive, size_t bins_size) {
  using zorv::windows::internal::read_u32;
  constexpr size_t kBase = 4096, kBinHeader = 32;
  const size_t used = hive.size() - kBase;
  if (used > bins_size || used % 4096 != 0 || read_u32(hive, 40) != used) {
    std::cerr << "unexpected hive layout: " << used << " bytes of bins\n";
    std::exit(1);
  }
  if (used == bins_size) return hive;
  const size_t pad = bins_size - used;
  std::string bin(pad, '\0');
  bin.replace(0, 4, "hbin");
  bin.replace(4, 4, le_bytes(used, 4));  // offset from the first bin
  bin.replace(8, 4, le_bytes(pad, 4));
  bin.replace(kBinHeader, 4, le_bytes(pad - kBinHeader, 4));  // positive size: a free cell
  hive += bin;
  hive.replace(40, 4, le_bytes(bins_size, 4));
  uint32_t sum = 0;
  for (size_t i = 0; i < 508; i += 4) sum ^= read_u32(hive, i);
  hive.replace(508, 4, le_bytes(sum, 4));
  return hive;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bcd_template_generator OUTPUT.cc\n";
    return 2;
  }
  zorv::common::TempDir dir;
  const std::string hive_path = dir.path() + "/BCD";
  {
    std::ofstream seed(hive_path, std::ios::binary);
    seed << zorv::windows::make_empty_hive("NewStoreRoot", security_descriptor());
  }
  {
    Hive hive(hive_path, true);
    Hive::Node root = hive.root();
    Hive::Node description = hive.node_add_child(root, "Description");
    hive.node_set_value(description, "KeyName", kRegSz, sz("BCD00000000"));
    hive.node_set_value(description, "System", kRegDword, le_bytes(1, 4));
    hive.node_set_value(description, "TreatAsSystem", kRegDword, le_bytes(1, 4));
    hive.node_set_value(description, "GuidCache", kRegBinary, std::string(24, '\0'));
    Hive::Node objects = hive.node_add_child(root, "Objects");
    for (const auto& object : template_objects()) {
      Hive::Node node = hive.node_add_child(objects, object.id);
      Hive::Node desc = hive.node_add_child(node, "Description");
      hive.node_set_value(desc, "Type", kRegDword, le_bytes(object.type, 4));
      Hive::Node elements = hive.node_add_child(node, "Elements");
      for (const auto& element : object.elements) {
        Hive::Node e = hive.node_add_child(elements, element.id);
        hive.node_set_value(e, "Element", element.type, element.data);
      }
    }
    hive.commit(hive_path);
  }
  std::string packed =
      base64(zorv::coding::compress_data(pad_bins(read_all(hive_path), 32768), "gzip"));
  std::string text =
      "// Generated by bcd/template_generator/main.cc; do not edit.\n"
      "// clang-format off\n"
      "#include \"windows/bcd/bcd.h\"\n\n"
      "namespace zorv::windows {\n\n"
      "extern const char kBcdTemplateBase64[] =\n";
  for (size_t i = 0; i < packed.size(); i += 76)
    text += "    \"" + packed.substr(i, 76) + "\\n\"\n";
  text += "    ;\n\n}  // namespace zorv::windows\n";
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
