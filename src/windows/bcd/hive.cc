#include "windows/bcd/hive.h"

#include <fmt/format.h>
#include <hivex.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "foundation/errors.h"
#include "windows/internal/binary.h"

namespace zorv::windows {

namespace {

hive_h* h(void* p) { return static_cast<hive_h*>(p); }

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// hivex hands out a value's type word as the file holds it, through its
// enumeration; a crafted hive may hold any number there. The word is taken
// as an integer, and a type the format does not know is refused.
class TypeWord {
 public:
  hive_type* place() { return reinterpret_cast<hive_type*>(bytes_); }
  int checked(const std::string& path) const {
    std::underlying_type_t<hive_type> word;
    std::memcpy(&word, bytes_, sizeof word);
    if (word > static_cast<std::underlying_type_t<hive_type>>(hive_t_REG_QWORD))
      throw OSError(EINVAL, fmt::format("Unknown value type {} in {}", word, path), path);
    return static_cast<int>(word);
  }

 private:
  alignas(hive_type) unsigned char bytes_[sizeof(hive_type)] = {};
};

}  // namespace

Hive::Hive(const std::string& path, bool write) : path_(path) {
  handle_ = hivex_open(path.c_str(), write ? HIVEX_OPEN_WRITE : 0);
  if (!handle_) OSError::raise(errno ? errno : EINVAL, path);
}

Hive::~Hive() {
  if (handle_) hivex_close(h(handle_));
}

void Hive::fail(const char* what) const {
  int e = errno ? errno : EINVAL;
  throw OSError(e, fmt::format("hivex {} failed on {}: {}", what, path_, std::strerror(e)), path_);
}

Hive::Node Hive::root() const {
  errno = 0;
  Node n = hivex_root(h(handle_));
  if (!n) fail("root");
  return n;
}

std::optional<Hive::Node> Hive::node_get_child(Node node, const std::string& name) const {
  errno = 0;
  Node child = hivex_node_get_child(h(handle_), node, name.c_str());
  if (child) return child;
  if (errno) fail("node_get_child");
  return std::nullopt;
}

// Takes over a zero-terminated handle array that hivex allocated.
std::vector<size_t> Hive::handle_list(size_t* list, const char* what) const {
  std::unique_ptr<size_t, FreeDeleter> owned(list);
  if (!owned) fail(what);
  std::vector<size_t> out;
  for (size_t i = 0; list[i]; ++i) out.push_back(list[i]);
  return out;
}

std::vector<Hive::Node> Hive::node_children(Node node) const {
  errno = 0;
  return handle_list(hivex_node_children(h(handle_), node), "node_children");
}

std::string Hive::node_name(Node node) const {
  errno = 0;
  std::unique_ptr<char, FreeDeleter> name(hivex_node_name(h(handle_), node));
  if (!name) fail("node_name");
  return name.get();
}

std::vector<Hive::ValueHandle> Hive::node_values(Node node) const {
  errno = 0;
  return handle_list(hivex_node_values(h(handle_), node), "node_values");
}

std::string Hive::value_key(ValueHandle value) const {
  errno = 0;
  std::unique_ptr<char, FreeDeleter> key(hivex_value_key(h(handle_), value));
  if (!key) fail("value_key");
  return key.get();
}

int Hive::value_type(ValueHandle value) const {
  TypeWord t;
  size_t len;
  errno = 0;
  if (hivex_value_type(h(handle_), value, t.place(), &len) != 0) fail("value_type");
  return t.checked(path_);
}

std::string Hive::value_value(ValueHandle value, int* type) const {
  TypeWord t;
  size_t len = 0;
  errno = 0;
  std::unique_ptr<char, FreeDeleter> data(hivex_value_value(h(handle_), value, t.place(), &len));
  if (!data) fail("value_value");
  const int checked = t.checked(path_);
  if (type) *type = checked;
  return std::string(data.get(), len);
}

std::string Hive::value_string(ValueHandle value) const {
  errno = 0;
  std::unique_ptr<char, FreeDeleter> text(hivex_value_string(h(handle_), value));
  if (!text) fail("value_string");
  return text.get();
}

int32_t Hive::value_dword(ValueHandle value) const {
  errno = 0;
  int32_t v = hivex_value_dword(h(handle_), value);
  if (v == -1 && errno) fail("value_dword");
  return v;
}

Hive::Node Hive::node_add_child(Node parent, const std::string& name) {
  errno = 0;
  Node n = hivex_node_add_child(h(handle_), parent, name.c_str());
  if (!n) fail("node_add_child");
  return n;
}

void Hive::node_set_value(Node node, const std::string& key, int type, const std::string& data) {
  std::string key_copy = key;
  std::string data_copy = data;
  if (type < 0 || type > static_cast<int>(hive_t_REG_QWORD))
    throw ValueError(fmt::format("Unknown value type {}", type));
  hive_set_value v;
  v.key = key_copy.data();
  v.t = static_cast<hive_type>(type);
  v.len = data_copy.size();
  v.value = data_copy.data();
  errno = 0;
  if (hivex_node_set_value(h(handle_), node, &v, 0) != 0) fail("node_set_value");
}

void Hive::node_delete_child(Node node) {
  errno = 0;
  if (hivex_node_delete_child(h(handle_), node) != 0) fail("node_delete_child");
}

void Hive::commit(const std::string& path) {
  errno = 0;
  if (hivex_commit(h(handle_), path.c_str(), 0) != 0) fail("commit");
}

std::string make_empty_hive(const std::string& root_name, const std::string& sd) {
  using internal::le_bytes;
  constexpr size_t kBase = 4096, kBin = 4096;
  std::string bin(kBin, '\0');
  size_t at = 0x20;  // cells start after the 32-byte bin header
  auto put = [&](size_t offset, const std::string& bytes) {
    bin.replace(offset, bytes.size(), bytes);
  };
  auto cell_size = [](size_t content) { return (content + 4 + 7) / 8 * 8; };

  // The security cell: a list of one, pointing at itself.
  const size_t sk = at, sk_size = cell_size(20 + sd.size());
  put(sk, le_bytes(static_cast<uint32_t>(-static_cast<int32_t>(sk_size)), 4));
  put(sk + 4, "sk");
  put(sk + 8, le_bytes(sk, 4));   // flink
  put(sk + 12, le_bytes(sk, 4));  // blink
  put(sk + 16, le_bytes(1, 4));   // reference count: the root key
  put(sk + 20, le_bytes(sd.size(), 4));
  put(sk + 24, sd);
  at += sk_size;

  // The root key: flags 0x2C (root, cannot be deleted, compressed name).
  const size_t nk = at, nk_size = cell_size(76 + root_name.size());
  put(nk, le_bytes(static_cast<uint32_t>(-static_cast<int32_t>(nk_size)), 4));
  put(nk + 4, "nk");
  put(nk + 6, le_bytes(0x2C, 2));
  put(nk + 20, le_bytes(0xFFFFFFFF, 4));  // parent
  put(nk + 32, le_bytes(0xFFFFFFFF, 4));  // stable sub-key list
  put(nk + 36, le_bytes(0xFFFFFFFF, 4));  // volatile sub-key list
  put(nk + 44, le_bytes(0xFFFFFFFF, 4));  // value list
  put(nk + 48, le_bytes(sk, 4));          // security cell
  put(nk + 52, le_bytes(0xFFFFFFFF, 4));  // class name
  put(nk + 76, le_bytes(root_name.size(), 2));
  put(nk + 80, root_name);
  at += nk_size;
  // The rest of the bin is one free cell.
  put(at, le_bytes(kBin - at, 4));
  put(0, "hbin");
  put(8, le_bytes(kBin, 4));

  std::string base(kBase, '\0');
  base.replace(0, 4, "regf");
  base.replace(4, 4, le_bytes(1, 4));    // primary sequence number
  base.replace(8, 4, le_bytes(1, 4));    // secondary sequence number
  base.replace(20, 4, le_bytes(1, 4));   // major version
  base.replace(24, 4, le_bytes(3, 4));   // minor version
  base.replace(32, 4, le_bytes(1, 4));   // format: direct memory load
  base.replace(36, 4, le_bytes(nk, 4));  // root cell, relative to the first bin
  base.replace(40, 4, le_bytes(kBin, 4));
  base.replace(44, 4, le_bytes(1, 4));  // clustering factor
  uint32_t sum = 0;
  for (size_t i = 0; i < 508; i += 4) sum ^= internal::read_u32(base, i);
  base.replace(508, 4, le_bytes(sum, 4));
  return base + bin;
}

}  // namespace zorv::windows
