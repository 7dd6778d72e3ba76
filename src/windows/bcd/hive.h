// A registry hive file opened through libhivex (the one place that includes
// hivex.h). Nodes and values are hivex handles (offsets into the hive); they
// stay valid until the node is deleted. The object owns the handle and
// closes it when destroyed. Failures of hivex throw OSError with its errno.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorv::windows {

class Hive {
 public:
  using Node = size_t;
  using ValueHandle = size_t;

  // Opens `path`, for writing when `write` is set.
  Hive(const std::string& path, bool write);
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  Node root() const;
  std::optional<Node> node_get_child(Node node, const std::string& name) const;
  std::vector<Node> node_children(Node node) const;
  std::string node_name(Node node) const;
  std::vector<ValueHandle> node_values(Node node) const;
  std::string value_key(ValueHandle value) const;
  int value_type(ValueHandle value) const;
  // The raw data and its registry type.
  std::string value_value(ValueHandle value, int* type = nullptr) const;
  std::string value_string(ValueHandle value) const;
  int32_t value_dword(ValueHandle value) const;

  Node node_add_child(Node parent, const std::string& name);
  // Adds or replaces the value `key` of `node`.
  void node_set_value(Node node, const std::string& key, int type, const std::string& data);
  // Deletes `node` with all its sub-keys.
  void node_delete_child(Node node);
  void commit(const std::string& path);

 private:
  [[noreturn]] void fail(const char* what) const;
  std::vector<size_t> handle_list(size_t* list, const char* what) const;
  void* handle_ = nullptr;
  std::string path_;
};

// The bytes of an empty hive whose root key is `root_name`, every key
// sharing the security descriptor `security_descriptor` (self-relative
// form). hivex cannot create a hive from nothing; this is its seed.
std::string make_empty_hive(const std::string& root_name, const std::string& security_descriptor);

}  // namespace zorv::windows
